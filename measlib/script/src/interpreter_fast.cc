// The interpreter's fast lane: the instructions that loops and arithmetic
// spend their time in, executed on plain scalars without the general value
// protocol. Every instruction here gives exactly the result of the general
// step; whatever it cannot do that way (another kind of value, a value with
// a type entry where one would have to be counted, a failure of any kind) it
// leaves untouched for the general step, which then runs it.
#include <algorithm>
#include <array>
#include <cassert>
#include <atomic>
#include <bit>
#include <cmath>
#include <charconv>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "interpreter_values.h"
#include "list_element_use.h"
#include "measlib/model/type_ids.h"
#include "measlib/script/array_storage.h"
#include "measlib/script/builtins_math.h"
#include "measlib/script/builtins_misc.h"
#include "measlib/script/callables.h"
#include "measlib/script/class_objects.h"
#include "measlib/script/factories.h"
#include "measlib/script/interpreter.h"
#include "measlib/script/operator_tables.h"
#include "measlib/script/runtime_objects.h"
#include "measlib/script/scalar_storage.h"
#include "measlib/script/struct_objects.h"
#include "measlib/script/collections.h"
#include "measlib/script/view_storage.h"
#include "plain_scalar_section.h"
#include "storage_internal.h"
#include "text_compare_internal.h"

namespace QvMeasSrv {

using ScriptDetail::ByteText;
using ScriptDetail::DictReversed;
using ScriptDetail::InlineValue;
using ScriptDetail::kDictLayoutWord;
using ScriptDetail::kListLayoutWord;
using ScriptDetail::kMapLayoutWord;
using ScriptDetail::LoadHolder;
using ScriptDetail::LoadPointer;
using ScriptDetail::OwnListRecord;
using ScriptDetail::ScalarManagerOf;
using ScriptDetail::StorePointer;

// An element of a list of whole values read as its copy or written.
bool PlainWholeElement(bool store, const Object* index, const Object& field, Object* top) noexcept;

namespace {

// --- values -----------------------------------------------------------------------------------

// The scalar managers of BOOL ... LREAL by type id, and a table that finds
// the type id of a manager with one probe: indexed by the top bits of the
// manager's address times an odd multiplier, chosen so that no two of the
// managers share a slot. The table holds the managers of null and of a
// reference too (type id 0): every manager it holds is that of a value
// that owns nothing, found with the same probe.
struct ScalarManagers {
    static constexpr unsigned kSlots = 256;
    StorageManager byType[12];
    StorageManager bySlot[kSlots] = {};
    std::uint8_t typeOfSlot[kSlots] = {};
    std::uint64_t multiplier = 0;
    bool collided = true;
    // The length of the section of the plain scalars' managers, where it
    // holds these and no manager of another value (as it is built to), so
    // that IsPlainScalar and Overwritable tell a plain scalar by its
    // manager's address alone; 0 otherwise (no manager is then told a plain
    // scalar's by them: the general way is taken for every value).
    std::uintptr_t sectionLength = 0;

    unsigned SlotOf(StorageManager manager) const noexcept {
        return static_cast<unsigned>((reinterpret_cast<std::uintptr_t>(manager) * multiplier) >> 56);
    }
    ScalarManagers() noexcept {
        const std::uintptr_t length = ScriptDetail::PlainScalarSectionLength();
        bool holds = !ScriptDetail::InPlainScalarSection(&EmptyManager, length) &&
                     !ScriptDetail::InPlainScalarSection(&ObjectReferenceManager, length);
        for (int type = 1; type < 14; ++type) {
            const StorageManager manager = ScalarManagerOf(static_cast<TypeId>(type));
            holds = holds && ScriptDetail::InPlainScalarSection(manager, length) == (type < 12);
        }
        if (holds)
            sectionLength = length;
        for (int type = 0; type < 12; ++type)
            byType[type] = ScalarManagerOf(static_cast<TypeId>(type));
        const StorageManager ownNothing[2] = {&EmptyManager, &ObjectReferenceManager};
        for (unsigned k = 0; k < 4096 && collided; ++k) {
            multiplier = 0x9E3779B97F4A7C15ull + 2ull * k * 0x632BE59BD9B4E019ull;
            collided = false;
            for (StorageManager& slot : bySlot)
                slot = nullptr;
            for (std::uint8_t type = 1; type < 12 && !collided; ++type) {
                const unsigned slot = SlotOf(byType[type]);
                collided = bySlot[slot] != nullptr;
                bySlot[slot] = byType[type];
                typeOfSlot[slot] = type;
            }
            for (const StorageManager manager : ownNothing) {
                const unsigned slot = SlotOf(manager);
                collided = collided || bySlot[slot] != nullptr;
                if (!collided) {
                    bySlot[slot] = manager;
                    typeOfSlot[slot] = 0;
                }
            }
        }
        // No probe of another manager (nor of none) finds an unused slot.
        for (StorageManager& slot : bySlot) {
            if (slot == nullptr)
                slot = &EmptyManager;
        }
    }
};
const ScalarManagers kScalars;

// The managers of owned vectors of BOOL ... LREAL (whose holder is an
// OwnedVectorHolder and whose layout is neither constant nor a view), found
// by one probe as the scalar managers are.
struct OwnedVectorManagers {
    static constexpr unsigned kSlots = 64;
    StorageManager bySlot[kSlots] = {};
    std::uint8_t elementOfSlot[kSlots] = {};
    StorageManager byType[12] = {};
    std::uint64_t multiplier = 0;
    bool collided = true;

    unsigned SlotOf(StorageManager manager) const noexcept {
        return static_cast<unsigned>((reinterpret_cast<std::uintptr_t>(manager) * multiplier) >> 58);
    }
    OwnedVectorManagers() noexcept {
        for (int type = 1; type < 12; ++type) {
            StorageManager manager = OwnedVectorManagerFor(static_cast<TypeId>(type));
            std::uint64_t word = 0;
            if (manager != nullptr)
                manager(StorageAction::Layout, nullptr, nullptr, nullptr, &word);
            if ((word & (LayoutBits::Const | LayoutBits::NotOwning)) == 0)
                byType[type] = manager;
        }
        for (unsigned k = 0; k < 4096 && collided; ++k) {
            multiplier = 0x9E3779B97F4A7C15ull + 2ull * k * 0x632BE59BD9B4E019ull;
            collided = false;
            for (StorageManager& slot : bySlot)
                slot = nullptr;
            for (std::uint8_t type = 1; type < 12 && !collided; ++type) {
                if (byType[type] == nullptr)
                    continue;
                const unsigned slot = SlotOf(byType[type]);
                collided = bySlot[slot] != nullptr;
                bySlot[slot] = byType[type];
                elementOfSlot[slot] = type;
            }
        }
        // An unused slot holds a manager that is no owned vector's.
        for (StorageManager& slot : bySlot) {
            if (slot == nullptr)
                slot = &EmptyManager;
        }
    }
    // The element type of an owned vector's manager, 0 for any other.
    [[gnu::always_inline]] std::uint8_t ElementOf(StorageManager manager) const noexcept {
        const unsigned slot = SlotOf(manager);
        if (bySlot[slot] == manager) [[likely]]
            return elementOfSlot[slot];
        if (collided) {
            for (std::uint8_t type = 1; type < 12; ++type) {
                if (byType[type] != nullptr && manager == byType[type])
                    return type;
            }
        }
        return 0;
    }
};
const OwnedVectorManagers kOwnedVectors;

// The type id of a plain scalar of BOOL ... LREAL, 0 for every other value.
[[gnu::always_inline]] inline std::uint8_t ScalarType(const Object* object) noexcept {
    const StorageManager manager = object->Manager();
    const unsigned slot = kScalars.SlotOf(manager);
    if (kScalars.bySlot[slot] == manager)
        return kScalars.typeOfSlot[slot];
    if (kScalars.collided) {
        for (std::uint8_t type = 1; type < 12; ++type) {
            if (manager == kScalars.byType[type])
                return type;
        }
    }
    return 0;
}

// Whether the object holds a plain scalar (ScalarType not 0), told by one
// probe without its type.
[[gnu::always_inline]] inline bool IsPlainScalar(const Object* object) noexcept {
    const StorageManager manager = object->Manager();
    return ScriptDetail::InPlainScalarSection(manager, kScalars.sectionLength);
}

inline bool IsReference(const Object* object) noexcept { return object->Manager() == &ObjectReferenceManager; }

// One reference followed, as Object::Deref does.
inline Object* Follow(Object* object) noexcept {
    return IsReference(object) ? static_cast<Object*>(LoadPointer(object)) : object;
}

// Whether the object's value owns nothing its destruction would have to
// free (a type entry aside), so that its fields may simply be overwritten.
[[gnu::always_inline]] inline bool Overwritable(const Object* object) noexcept {
    const StorageManager manager = object->Manager();
    // (The three compares joined by `|`, which leaves the compiler free to
    // join them without a branch between them: a site sees scalars, null
    // and owning values mixed.)
    return ScriptDetail::InPlainScalarSection(manager, kScalars.sectionLength) | (manager == &EmptyManager) |
           (manager == &ObjectReferenceManager);
}

// Whether the object owns nothing, beside a plain scalar: one of the same
// manager (a scalar of the same type) is told by one compare, any other
// looked at whole.
[[gnu::always_inline]] inline bool OverwritableBeside(const Object* object, const Object* scalar) noexcept {
    return object->Manager() == scalar->Manager() || Overwritable(object);
}

// Gives up the type entry of an overwritable object: the test in line, the
// rare release out of it.
[[gnu::noinline]] void ReleaseTypeEntry(Object& object) noexcept { object.AdoptTypeEntry(nullptr); }
[[gnu::always_inline]] inline void DropTypeEntry(Object& object) noexcept {
    if (object.TypeEntry() != nullptr) [[unlikely]]
        ReleaseTypeEntry(object);
}

// A closure that others still hold loses one owner here, as its manager
// would let go of it; its last owner takes the manager's path.
[[gnu::noinline]] void ReleaseClosure(Object& object) noexcept {
    std::shared_ptr<ClosureRecord>* closure = PeekClosureShare(object);
    if (closure->use_count() <= 1) {
        Object::DestroyValue(object);
        return;
    }
    closure->~shared_ptr<ClosureRecord>();
    ScriptDetail::ClearStorage(&object);
    object.SetManager(&EmptyManager);
}
// Empties the object as moving an empty value over it would: its value
// destroyed, then its type entry given up.
inline void ReleaseInPlace(Object& object) noexcept {
    if (object.Manager() == &ClosureValueManager)
        ReleaseClosure(object);
    else
        Object::DestroyValue(object);
    DropTypeEntry(object);
}

// Whether the value (a constant, an element, a slot) is a STRING in its
// short form (its characters within its 16 bytes, nothing owned).
[[gnu::always_inline]] inline bool ShortText(const Object* value) noexcept {
    return value->Manager() == &StringManager && !StringHolder::IsLongForm(value->Storage());
}

// A short STRING emptied as its manager empties it (it owns nothing), its
// type entry given up: true; false, nothing done, for every other value.
[[gnu::always_inline]] inline bool EmptiedShortText(Object& object) noexcept {
    if (!ShortText(&object))
        return false;
    std::memset(object.Storage(), 0, 16);
    object.SetManager(&EmptyManager);
    DropTypeEntry(object);
    return true;
}

// The element of a scalar as 16 storage bytes (the unused ones zero, as the
// setters leave them).
struct Bits16 {
    alignas(8) unsigned char bytes[16] = {};
};

template <class T>
inline T Read(const Object* object) noexcept {
    T value;
    std::memcpy(&value, object->Storage(), sizeof(T));
    return value;
}

template <class T>
inline Bits16 BitsOf(T value) noexcept {
    Bits16 bits;
    std::memcpy(bits.bytes, &value, sizeof(T));
    return bits;
}

constexpr std::uint8_t kElementSizes[12] = {0, 1, 1, 2, 4, 8, 1, 2, 4, 8, 4, 8};

// Puts the storage bytes of a scalar without type entry into the target
// itself, as moving a new value there does.
// An instance, bound method or closure without type entry that others still hold
// let go of in line, the object left empty: true; false, nothing done,
// for every other value (its last owner takes the manager's path).
template <class T>
[[gnu::always_inline]] inline bool LetGoShared(Object& object, std::shared_ptr<T>* held) noexcept {
    if (held == nullptr || held->use_count() <= 1)
        return false;
    held->~shared_ptr<T>();
    ScriptDetail::ClearStorage(&object);
    object.SetManager(&EmptyManager);
    return true;
}
[[gnu::always_inline]] inline bool LetGoInLine(Object& object) noexcept {
    if (object.TypeEntry() != nullptr)
        return false;
    return LetGoShared(object, PeekInstanceValue(object)) || LetGoShared(object, PeekBoundMethodValue(object)) ||
           LetGoShared(object, PeekClosureShare(object));
}

// A function value without type entry (the callee's slot a returned value
// goes to) that others still hold let go of in line, the object left empty:
// true; false, nothing done, for every other value.
[[gnu::always_inline]] inline bool LetGoCallable(Object& object) noexcept {
    if (object.Manager() != &CallableManager || object.TypeEntry() != nullptr)
        return false;
    CallableObject* callable = InlineValue<CallableObject>(&object);
    if (!callable->SharesModel())
        return false;
    callable->~CallableObject();
    ScriptDetail::ClearStorage(&object);
    object.SetManager(&EmptyManager);
    return true;
}

[[gnu::noinline]] void PutScalarOver(Object& target, std::uint8_t type, const Bits16& bits) {
    // A short STRING, which owns nothing, or a shared value others still
    // hold, let go of in line: written over where it lies, its type entry
    // given up as moving the value there gives it up.
    if (ShortText(&target) || LetGoInLine(target)) {
        DropTypeEntry(target);
        std::memcpy(target.Storage(), bits.bytes, 16);
        target.SetManager(kScalars.byType[type]);
        return;
    }
    Object made;
    std::memcpy(made.Storage(), bits.bytes, 16);
    made.SetManager(kScalars.byType[type]);
    target = std::move(made);
}

// Puts the bytes into a target known to own nothing (its type entry aside):
// the slot of an operand that is a plain scalar, or a reference to one.
[[gnu::always_inline]] inline void PutScalarOverOperand(Object& target, std::uint8_t type, const Bits16& bits) {
    assert(Overwritable(&target));
    DropTypeEntry(target);
    std::memcpy(target.Storage(), bits.bytes, 16);
    target.SetManager(kScalars.byType[type]);
}

[[gnu::always_inline]] inline void PutScalarBytes(Object& target, std::uint8_t type, const Bits16& bits) {
    if (Overwritable(&target)) {
        DropTypeEntry(target);
        std::memcpy(target.Storage(), bits.bytes, 16);
        target.SetManager(kScalars.byType[type]);
        return;
    }
    PutScalarOver(target, type, bits);
}

// Puts a new scalar value without type entry into the target itself, as a
// setter does: the element's bytes, the rest of the storage zero.
inline void PutScalar(Object& target, std::uint8_t type, const Bits16& bits) {
    Bits16 element;
    // Fixed-size copies: a copy of variable length costs more than the
    // arithmetic around it.
    switch (kElementSizes[type]) {
        case 1: std::memcpy(element.bytes, bits.bytes, 1); break;
        case 2: std::memcpy(element.bytes, bits.bytes, 2); break;
        case 4: std::memcpy(element.bytes, bits.bytes, 4); break;
        default: std::memcpy(element.bytes, bits.bytes, 8); break;
    }
    PutScalarBytes(target, type, element);
}

// Puts a copy of a scalar, type entry included, into the overwritable target.
[[gnu::always_inline]] inline void PutCopy(Object& target, const Object& source) noexcept {
    IQvMeasTypeEntry* entry = source.TypeEntry();
    if (entry != target.TypeEntry())
        Object::ReplaceTypeEntry(target, entry);
    std::memcpy(target.Storage(), source.Storage(), 16);
    target.SetManager(source.Manager());
}

// The copy of the short STRING `text` built over `slot` (a reference to
// it, which owns nothing), as the general step builds it; the slot's type
// entry stays as it is.
[[gnu::always_inline]] inline void BuildShortTextOver(Object& slot, const Object& text) noexcept {
    unsigned char bytes[16];
    ByteText::Build(bytes, ByteText::Data(text.Storage()), ByteText::Length(text.Storage()));
    std::memcpy(slot.Storage(), bytes, 16);
    slot.SetManager(&StringManager);
}

// Puts a copy of a short STRING constant, type entry included, into the
// overwritable target, as its manager copies it.
[[gnu::noinline]] void PutShortText(Object& target, const Object& constant) noexcept {
    IQvMeasTypeEntry* entry = constant.TypeEntry();
    if (entry != target.TypeEntry())
        Object::ReplaceTypeEntry(target, entry);
    ByteText::Copy(constant.Storage(), target.Storage());
    target.SetManager(&StringManager);
}

// A copy of `source` (no reference followed) put into the target, type
// entry included, as Object::Assign does: where the target owns nothing
// and the value is a plain one or an inline shared pointer, in line.
template <class T>
[[gnu::always_inline]] inline void PutSharedCopy(Object& target, const Object& source) noexcept {
    ::new (static_cast<void*>(target.Storage()))
        std::shared_ptr<T>(*ScriptDetail::InlineValue<std::shared_ptr<T>>(&source));
    target.SetManager(source.Manager());
}
[[gnu::noinline]] void LaneAssign(Object& target, const Object& source) {
    using namespace ScriptDetail;
    if (&target != &source && (Overwritable(&target) || LetGoInLine(target))) {
        switch (HeldKindOf(source.Manager())) {
            case HeldKind::Plain:
                std::memcpy(target.Storage(), source.Storage(), 16);
                target.SetManager(source.Manager());
                break;
            case HeldKind::SharedInstance: PutSharedCopy<InstanceObject>(target, source); break;
            case HeldKind::SharedBoundMethod: PutSharedCopy<BoundMethodObject>(target, source); break;
            case HeldKind::SharedClass: PutSharedCopy<ClassObject>(target, source); break;
            default:
                // A closure: one more owner of its record, as its manager
                // copies it.
                if (source.Manager() != &ClosureValueManager) {
                    Object::Assign(target, source);
                    return;
                }
                PutSharedCopy<ClosureRecord>(target, source);
                break;
        }
        if (target.TypeEntry() != source.TypeEntry())
            Object::ReplaceTypeEntry(target, source.TypeEntry());
        return;
    }
    Object::Assign(target, source);
}

// A STRING let go of in line as its manager destroys it (a long one's
// buffer freed), the object left empty with its type entry: true; false,
// nothing done, for every other value.
[[gnu::always_inline]] inline bool LetGoText(Object& object) noexcept {
    if (object.Manager() != &StringManager)
        return false;
    ByteText::Release(object.Storage());
    std::memset(object.Storage(), 0, 16);
    object.SetManager(&EmptyManager);
    return true;
}

// The value and type entry of `source` moved into the target (the source
// left empty), as Object::MoveAssign does: where the target owns nothing
// and the value moves as its bytes, in line.
[[gnu::noinline]] void LaneMove(Object& target, Object& source) noexcept {
    if (&target != &source && ScriptDetail::MovesAsBytes(source.Manager()) &&
        (Overwritable(&target) || ShortText(&target) || LetGoInLine(target) || LetGoText(target))) {
        std::memcpy(target.Storage(), source.Storage(), 16);
        target.SetManager(source.Manager());
        ScriptDetail::ClearStorage(&source);
        source.SetManager(&EmptyManager);
        if (source.TypeEntry() != nullptr || target.TypeEntry() != nullptr)
            target.AdoptTypeEntry(source.DetachTypeEntry());
        return;
    }
    Object::MoveAssign(target, source);
}

// Puts a value held as its storage bytes and manager (one that moves as
// them, without type entry) into the target, as moving it there does.
[[gnu::noinline]] void PutMoved(Object& target, const Bits16& bits, StorageManager manager) noexcept {
    if (target.TypeEntry() == nullptr && (Overwritable(&target) || LetGoInLine(target))) {
        std::memcpy(target.Storage(), bits.bytes, 16);
        target.SetManager(manager);
        return;
    }
    // A closure (the callee's slot a returned value goes to) that others
    // still hold loses one owner in line; its last owner takes the
    // manager's path, as moving the value over it does.
    if (target.TypeEntry() == nullptr && target.Manager() == &ClosureValueManager &&
        PeekClosureShare(target)->use_count() > 1) {
        ReleaseClosure(target);
        std::memcpy(target.Storage(), bits.bytes, 16);
        target.SetManager(manager);
        return;
    }
    // So does a function value.
    if (LetGoCallable(target)) {
        std::memcpy(target.Storage(), bits.bytes, 16);
        target.SetManager(manager);
        return;
    }
    Object made;
    std::memcpy(made.Storage(), bits.bytes, 16);
    made.SetManager(manager);
    LaneMove(target, made);
}

// Empties an object as Object::Reset does: an instance others still hold
// (no type entry) let go of in line.
[[gnu::noinline]] void LaneReset(Object& object) noexcept {
    if (!LetGoInLine(object))
        Object::Reset(object);
}

// Overwrites an overwritable object with a reference to `target`.
inline void PutReference(Object& slot, const Object* target) noexcept {
    DropTypeEntry(slot);
    StorePointer(&slot, target);
    slot.SetManager(&ObjectReferenceManager);
}

// Whether a variable's value (no reference) is one its read takes through a
// reference, told in line for a list, DICT or MAP with its record, a text
// and an owned vector: false for every other value, which the general read
// looks at.
[[gnu::always_inline]] inline bool HeldContainer(const Object* held) noexcept {
    const StorageManager manager = held->Manager();
    if (manager == &ListManager || manager == &DictManager || manager == &MapManager)
        return LoadPointer(held) != nullptr;
    return manager == &StringManager || manager == &WstringManager || kOwnedVectors.ElementOf(manager) != 0;
}

// --- arithmetic, as the operator kernels compute it --------------------------------------------

template <class T>
using Unsigned = std::make_unsigned_t<T>;

template <class T>
T WrapAdd(T a, T b) noexcept {
    return static_cast<T>(static_cast<std::uint64_t>(static_cast<Unsigned<T>>(a)) + static_cast<Unsigned<T>>(b));
}
template <class T>
T WrapSub(T a, T b) noexcept {
    return static_cast<T>(static_cast<std::uint64_t>(static_cast<Unsigned<T>>(a)) - static_cast<Unsigned<T>>(b));
}
template <class T>
T WrapMul(T a, T b) noexcept {
    return static_cast<T>(static_cast<std::uint64_t>(static_cast<Unsigned<T>>(a)) *
                          static_cast<std::uint64_t>(static_cast<Unsigned<T>>(b)));
}

enum class Outcome { Value, Truth, Miss };

// One binary operator on two scalars of type T; a refused divisor is left to
// the general step, which reports it.
template <class T>
[[gnu::always_inline]] inline Outcome Binary(std::uint8_t op, T a, T b, T& value, bool& truth) noexcept {
    constexpr bool integer = std::is_integral_v<T>;
    switch (op) {
        case OP_ADD:
            if constexpr (integer)
                value = WrapAdd(a, b);
            else
                value = a + b;
            return Outcome::Value;
        case OP_SUB:
            if constexpr (integer)
                value = WrapSub(a, b);
            else
                value = a - b;
            return Outcome::Value;
        case OP_MUL:
            if constexpr (integer)
                value = WrapMul(a, b);
            else
                value = a * b;
            return Outcome::Value;
        case OP_DIV:
            if (b == 0)
                return Outcome::Miss;
            if constexpr (integer) {
                if constexpr (std::is_signed_v<T>) {
                    if (b == -1) {
                        value = WrapSub(T(0), a);
                        return Outcome::Value;
                    }
                }
                value = static_cast<T>(a / b);
            } else {
                value = a / b;
            }
            return Outcome::Value;
        case OP_MOD:
            if (b == 0)
                return Outcome::Miss;
            if constexpr (integer) {
                if constexpr (std::is_signed_v<T>) {
                    if (b == -1) {
                        value = 0;
                        return Outcome::Value;
                    }
                }
                value = static_cast<T>(a % b);
            } else {
                value = std::fmod(a, b);
            }
            return Outcome::Value;
        case OP_LESS: truth = a < b; return Outcome::Truth;
        case OP_GREATER: truth = a > b; return Outcome::Truth;
        case OP_LESSEQUAL: truth = a == b || a < b; return Outcome::Truth;
        case OP_GREATEREQUAL: truth = a == b || a > b; return Outcome::Truth;
        case OP_EQUAL:
        case OP_NOTEQUAL: {
            // Equality is that of the stored bytes.
            const bool equal = std::memcmp(&a, &b, sizeof(T)) == 0;
            truth = op == OP_EQUAL ? equal : !equal;
            return Outcome::Truth;
        }
        case OP_IOR:
        case OP_IXOR:
        case OP_IAND:
        case OP_LSHIFT:
        case OP_RSHIFT:
            // On the bits; a shift by the count's low bits (modulo the
            // width), a right shift bringing in zeros.
            if constexpr (integer) {
                using U = Unsigned<T>;
                const U x = static_cast<U>(a);
                const U y = static_cast<U>(b);
                const unsigned shift = static_cast<unsigned>(y & (sizeof(T) * 8 - 1));
                U r;
                if (op == OP_IOR)
                    r = static_cast<U>(x | y);
                else if (op == OP_IXOR)
                    r = static_cast<U>(x ^ y);
                else if (op == OP_IAND)
                    r = static_cast<U>(x & y);
                else if (op == OP_LSHIFT)
                    r = static_cast<U>(static_cast<std::uint64_t>(x) << shift);
                else
                    r = static_cast<U>(x >> shift);
                value = static_cast<T>(r);
                return Outcome::Value;
            } else {
                return Outcome::Miss;
            }
        default: return Outcome::Miss;
    }
}

// `kOverOperand`: the target is the slot the left operand was followed
// from, which owns nothing then (the operand itself or a reference to it).
template <class T, bool kOverOperand = false>
[[gnu::always_inline]] inline bool BinaryValuesInto(std::uint8_t op, T a, T b, Object& target, std::uint8_t type) {
    T value{};
    bool truth = false;
    auto put = [&](std::uint8_t to, const Bits16& bits) __attribute__((always_inline)) {
        if constexpr (kOverOperand)
            PutScalarOverOperand(target, to, bits);
        else
            PutScalarBytes(target, to, bits);
    };
    switch (Binary<T>(op, a, b, value, truth)) {
        case Outcome::Value: put(type, BitsOf(value)); return true;
        case Outcome::Truth:
            put(static_cast<std::uint8_t>(TypeId::BOOL), BitsOf<std::uint8_t>(truth ? 1 : 0));
            return true;
        default: return false;
    }
}

template <class T, bool kOverOperand = false>
[[gnu::always_inline]] inline bool BinaryInto(std::uint8_t op, const Object* left, const Object* right, Object& target,
                                              std::uint8_t type) {
    return BinaryValuesInto<T, kOverOperand>(op, Read<T>(left), Read<T>(right), target, type);
}

// Both operands (followed) of the same numeric type, BOOL excluded; the
// result goes into the target itself.
template <bool kOverOperand = false>
bool ExecuteBinary(std::uint8_t op, const Object* left, const Object* right, Object& target) {
    Object* leftSlot = &target;
    // LINT, the most common type, told by its manager at once.
    if (left->Manager() == kScalars.byType[static_cast<int>(TypeId::LINT)] && right->Manager() == left->Manager())
        return BinaryInto<std::int64_t, kOverOperand>(op, left, right, target, static_cast<std::uint8_t>(TypeId::LINT));
    const std::uint8_t type = ScalarType(left);
    if (type < 2 || ScalarType(right) != type)
        return false;
    // SINT, INT, USINT and UINT operands are promoted to DINT first: the
    // general step does that.
    switch (static_cast<TypeId>(type)) {
        case TypeId::DINT: return BinaryInto<std::int32_t, kOverOperand>(op, left, right, *leftSlot, type);
        case TypeId::LINT: return BinaryInto<std::int64_t, kOverOperand>(op, left, right, *leftSlot, type);
        case TypeId::UDINT: return BinaryInto<std::uint32_t, kOverOperand>(op, left, right, *leftSlot, type);
        case TypeId::ULINT: return BinaryInto<std::uint64_t, kOverOperand>(op, left, right, *leftSlot, type);
        case TypeId::REAL: return BinaryInto<float, kOverOperand>(op, left, right, *leftSlot, type);
        case TypeId::LREAL: return BinaryInto<double, kOverOperand>(op, left, right, *leftSlot, type);
        default: return false;
    }
}

// The type of two operands (followed) of the same common type (DINT, LINT,
// LREAL), told by their managers; 0 for any other operands.
[[gnu::always_inline]] inline std::uint8_t CommonType(const Object* left, const Object* right) noexcept {
    const StorageManager manager = left->Manager();
    if (manager != right->Manager())
        return 0;
    if (manager == kScalars.byType[static_cast<int>(TypeId::DINT)])
        return static_cast<std::uint8_t>(TypeId::DINT);
    if (manager == kScalars.byType[static_cast<int>(TypeId::LINT)])
        return static_cast<std::uint8_t>(TypeId::LINT);
    if (manager == kScalars.byType[static_cast<int>(TypeId::LREAL)])
        return static_cast<std::uint8_t>(TypeId::LREAL);
    return 0;
}

inline bool IsComparison(std::uint8_t op) noexcept { return op >= OP_LESS && op <= OP_GREATEREQUAL; }

// The truth of the comparison `op` of two values of type T, as the
// operator gives it.
template <class T>
[[gnu::always_inline]] inline bool TruthOf(std::uint8_t op, T a, T b) noexcept {
    T value{};
    bool truth = false;
    Binary(op, a, b, value, truth);
    return truth;
}

// The same for two operands of the common type `type` (CommonType).
[[gnu::always_inline]] inline bool CommonTruth(std::uint8_t op, std::uint8_t type, const Object* left,
                                               const Object* right) noexcept {
    switch (static_cast<TypeId>(type)) {
        case TypeId::DINT: return TruthOf(op, Read<std::int32_t>(left), Read<std::int32_t>(right));
        case TypeId::LINT: return TruthOf(op, Read<std::int64_t>(left), Read<std::int64_t>(right));
        default: return TruthOf(op, Read<double>(left), Read<double>(right));
    }
}

// ExecuteBinary on operands of the common type `type` (CommonType).
template <bool kOverOperand>
[[gnu::always_inline]] inline bool CommonBinary(std::uint8_t op, std::uint8_t type, const Object* left,
                                                const Object* right, Object& target) {
    switch (static_cast<TypeId>(type)) {
        case TypeId::DINT: return BinaryInto<std::int32_t, kOverOperand>(op, left, right, target, type);
        case TypeId::LINT: return BinaryInto<std::int64_t, kOverOperand>(op, left, right, target, type);
        default: return BinaryInto<double, kOverOperand>(op, left, right, target, type);
    }
}

// A DINT and a LINT (in either order) widened to LINT, as an operator
// that computes them in LINT takes them; false for other operands.
[[gnu::always_inline]] inline bool WidenedIntegers(const Object* left, const Object* right, std::int64_t& a,
                                                   std::int64_t& b) noexcept {
    const StorageManager dint = kScalars.byType[static_cast<int>(TypeId::DINT)];
    const StorageManager lint = kScalars.byType[static_cast<int>(TypeId::LINT)];
    const StorageManager first = left->Manager();
    const StorageManager second = right->Manager();
    if (first == dint && second == lint) {
        a = Read<std::int32_t>(left);
        b = Read<std::int64_t>(right);
        return true;
    }
    if (first == lint && second == dint) {
        a = Read<std::int64_t>(left);
        b = Read<std::int32_t>(right);
        return true;
    }
    return false;
}

// A DINT and a LINT (in either order) of an operator that computes them in
// LINT (kAfterPromoting), as the operator's kernel computes them: the result
// in the left operand's slot, which owns nothing. False, with nothing
// changed, for other operands and where the kernel gives no value (a
// division by zero).
[[gnu::noinline]] bool MixedIntegerBinary(std::uint8_t op, const Object* left, const Object* right,
                                          Object& target) noexcept {
    std::int64_t a;
    std::int64_t b;
    return WidenedIntegers(left, right, a, b) &&
           BinaryValuesInto<std::int64_t, true>(op, a, b, target, static_cast<std::uint8_t>(TypeId::LINT));
}

// ExecuteBinary with the common types (DINT, LINT, LREAL) tried first.
[[gnu::always_inline]] inline bool ExecuteCommonBinary(std::uint8_t op, const Object* left, const Object* right,
                                                       Object& target) {
    if (const std::uint8_t type = CommonType(left, right); type != 0)
        return CommonBinary<false>(op, type, left, right, target);
    return ExecuteBinary(op, left, right, target);
}

// --- conversions, as the conversion kernels compute them ------------------------------------

inline bool IsSignedType(std::uint8_t type) noexcept { return type >= 2 && type <= 5; }
inline bool IsIntegerType(std::uint8_t type) noexcept { return type >= 2 && type <= 9; }

// The 64-bit pattern of an integer scalar (sign- or zero-extended).
inline std::uint64_t IntegerPattern(const Object* object, std::uint8_t type) noexcept {
    return ScriptDetail::IntegerPatternOf(object->Storage(), type);
}

// A floating value truncated towards zero into an integer target; values
// beyond the intermediate's range give its most negative pattern.
std::uint64_t TruncatedPattern(double value, std::uint8_t target) noexcept {
    const double t = std::trunc(value);
    switch (static_cast<TypeId>(target)) {
        case TypeId::LINT:
        case TypeId::UDINT:
            if (std::isnan(t) || t < -9223372036854775808.0 || t >= 9223372036854775808.0)
                return 0x8000000000000000ull;
            return static_cast<std::uint64_t>(static_cast<std::int64_t>(t));
        case TypeId::ULINT:
            if (std::isnan(t) || t >= 18446744073709551616.0 || t < -9223372036854775808.0)
                return 0x8000000000000000ull;
            if (t >= 0)
                return static_cast<std::uint64_t>(t);
            return static_cast<std::uint64_t>(static_cast<std::int64_t>(t));
        default:
            if (std::isnan(t) || t < -2147483648.0 || t > 2147483647.0)
                return static_cast<std::uint64_t>(static_cast<std::int64_t>(INT32_MIN));
            return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(t)));
    }
}

// The low bytes of an integer pattern as a value of the integer type `to`.
inline Bits16 NarrowedBits(std::uint64_t pattern, std::uint8_t to) noexcept {
    switch (kElementSizes[to]) {
        case 1: return BitsOf(static_cast<std::uint8_t>(pattern));
        case 2: return BitsOf(static_cast<std::uint16_t>(pattern));
        case 4: return BitsOf(static_cast<std::uint32_t>(pattern));
        default: return BitsOf(pattern);
    }
}

void ConvertScalarSlow(const Object* source, std::uint8_t from, std::uint8_t to, Object& target);

// Converts a scalar of type `from` (the source followed) into the target
// slot as type `to`; both are SINT ... LREAL.
[[gnu::always_inline]] inline void ConvertScalar(const Object* source, std::uint8_t from, std::uint8_t to,
                                                 Object& target) {
    if (IsIntegerType(from) && IsIntegerType(to)) {
        PutScalarBytes(target, to, NarrowedBits(IntegerPattern(source, from), to));
        return;
    }
    // (An LREAL given where one is expected, read through a reference.)
    if (from == to && to == static_cast<std::uint8_t>(TypeId::LREAL)) {
        PutScalar(target, to, BitsOf(Read<double>(source)));
        return;
    }
    ConvertScalarSlow(source, from, to, target);
}

void ConvertScalarSlow(const Object* source, std::uint8_t from, std::uint8_t to, Object& target) {
    if (IsIntegerType(from)) {
        const std::uint64_t pattern = IntegerPattern(source, from);
        if (IsIntegerType(to)) {
            PutScalar(target, to, BitsOf(pattern));  // the low bytes
        } else if (to == static_cast<std::uint8_t>(TypeId::LREAL)) {
            PutScalar(target, to,
                      BitsOf(IsSignedType(from) ? static_cast<double>(static_cast<std::int64_t>(pattern))
                                                : static_cast<double>(pattern)));
        } else {
            PutScalar(target, to,
                      BitsOf(IsSignedType(from) ? static_cast<float>(static_cast<std::int64_t>(pattern))
                                                : static_cast<float>(pattern)));
        }
        return;
    }
    const double value = from == static_cast<std::uint8_t>(TypeId::REAL) ? static_cast<double>(Read<float>(source))
                                                                         : Read<double>(source);
    if (IsIntegerType(to)) {
        const double truncated =
            from == static_cast<std::uint8_t>(TypeId::REAL) ? static_cast<double>(static_cast<float>(value)) : value;
        PutScalar(target, to, BitsOf(TruncatedPattern(truncated, to)));
    } else if (to == static_cast<std::uint8_t>(TypeId::LREAL)) {
        PutScalar(target, to, BitsOf(value));
    } else {
        PutScalar(target, to, BitsOf(static_cast<float>(value)));
    }
}

constexpr std::uint8_t kLaneBool = static_cast<std::uint8_t>(TypeId::BOOL);

// A plain scalar of BOOL ... LREAL converted to BOOL as the conversion
// kernel does: a BOOL's byte as stored, any other value whether it is not
// zero.
inline std::uint8_t LaneTruth(const Object* value, std::uint8_t type) noexcept {
    if (type == kLaneBool)
        return Read<std::uint8_t>(value);
    if (IsIntegerType(type))
        return IntegerPattern(value, type) != 0 ? 1 : 0;
    const double number =
        type == static_cast<std::uint8_t>(TypeId::REAL) ? static_cast<double>(Read<float>(value)) : Read<double>(value);
    return number != 0.0 ? 1 : 0;
}

// --- native functions the fast lane knows ----------------------------------------------------

enum HintKind : std::uint8_t {
    kHintUnknown = 0,     // not looked at yet
    kHintOther,           // nothing the fast lane does
    kHintConvert,         // a conversion kernel: from, to
    kHintCopy,            // "identity": the bound copy of a value
    kHintIncrement,       // the increment of a numeric row
    kHintDecrement,       // the decrement of a numeric row
    kHintPush,            // push (append) of a value at the end of a list
    kHintPop,             // pop (take off) of the value at the end of a list
    kHintEquality,        // == of operands whose types the program learns running
    kHintInequality,      // != of such operands
    kHintDynamicConvert,  // conversion of a value of any type: to
    kHintDynamicBinary,   // a binary operator of such operands: from = entry
    kHintNot,             // the negation of BOOL (of its row, or of the value's row when it runs)
    kHintLength,          // len() of a collection or text
    kHintContains,        // contains() of a collection and a key or value
    kHintNegate,          // the arithmetic negation of a row (from), or of the value's row when it runs (0)
    kHintComplement,      // the bitwise complement of an integer row (from), or of the value's row (0)
    kHintReal,            // a built-in function of one LREAL (Builtins::RealFunctionOf)
    kHintRealPair,        // a built-in function of two LREALs (Builtins::RealPairFunctionOf)
    kHintPopFront,        // pop_front (take off) of the value at the start of a list
    kHintTextComparison,  // a comparison of the STRING or WSTRING row (to): from = entry
    kHintTextConvert,     // conversion to STRING of a text (or of a value of any type)
};

// The operator-table entry of the binary opcodes the lane runs
// (OP_ADD ... OP_GREATEREQUAL; 0xFF for the bitwise and logical ones).
constexpr std::uint8_t kLaneBinaryEntry[18] = {9,    11,   10,   12, 13, 0xFF, 0xFF, 0xFF, 0xFF,
                                               0xFF, 0xFF, 0xFF, 2,  0,  3,    1,    4,    5};

NativeHint Classify(const CallableObject& callable) {
    NativeHint hint;
    hint.identity = callable.Identity();
    hint.kind = kHintOther;
    const NativeFunction function = CallableObject::GetNativeFunction(callable);
    if (function == nullptr)
        return hint;
    if (function == &Builtins::Identity) {
        hint.kind = kHintCopy;
        return hint;
    }
    if (function == &Builtins::Push) {
        hint.kind = kHintPush;
        return hint;
    }
    if (function == &Builtins::Pop) {
        hint.kind = kHintPop;
        return hint;
    }
    if (function == &Builtins::PopFront) {
        hint.kind = kHintPopFront;
        return hint;
    }
    if (function == &Builtins::Len) {
        hint.kind = kHintLength;
        return hint;
    }
    if (function == &Builtins::Contains) {
        hint.kind = kHintContains;
        return hint;
    }
    if (Builtins::RealFunctionOf(function) != nullptr || Builtins::RealPairFunctionOf(function) != nullptr) {
        hint.kind = Builtins::RealFunctionOf(function) != nullptr ? kHintReal : kHintRealPair;
        return hint;
    }
    for (std::uint8_t fallback = 0; fallback <= 15; ++fallback) {
        if (function == GetDynamicBinaryOperator(0, fallback) || function == GetDynamicBinaryOperator(1, fallback)) {
            hint.kind = function == GetDynamicBinaryOperator(0, fallback) ? kHintEquality : kHintInequality;
            return hint;
        }
        for (std::uint8_t entry = 2; entry <= 18; ++entry) {
            if (function == GetDynamicBinaryOperator(entry, fallback)) {
                hint.kind = kHintDynamicBinary;
                hint.from = entry;
                return hint;
            }
        }
    }
    if (function == GetDynamicUnaryOperator(22) || function == GetVariadicOperators(kLaneBool)[22]) {
        hint.kind = kHintNot;
        return hint;
    }
    if (function == GetDynamicUnaryOperator(23)) {
        hint.kind = kHintNegate;
        return hint;
    }
    if (function == GetDynamicUnaryOperator(24)) {
        hint.kind = kHintComplement;
        return hint;
    }
    if (function == GetDynamicUnaryOperator(41) || function == GetDynamicUnaryOperator(42)) {
        // The increment or decrement of the row of the value's type when
        // it runs, which is what the lane steps anyway.
        hint.kind = function == GetDynamicUnaryOperator(41) ? kHintIncrement : kHintDecrement;
        return hint;
    }
    // The named conversions to BOOL ... LREAL (`TO_DINT(x)`) read a plain
    // scalar as the conversion of a value of any type reads it (they differ
    // for a text only, which the lane leaves to them).
    static constexpr NativeFunction kNamedConversions[12] = {
        nullptr,           &Builtins::ToBool,  &Builtins::ToSint, &Builtins::ToInt,   &Builtins::ToDint,
        &Builtins::ToLint, &Builtins::ToUsint, &Builtins::ToUint, &Builtins::ToUdint, &Builtins::ToUlint,
        &Builtins::ToReal, &Builtins::ToLreal};
    if (function == DynamicConversionTo(static_cast<std::uint8_t>(TypeId::STRING)) ||
        function == GetVariadicConversion(static_cast<std::uint8_t>(TypeId::STRING),
                                          static_cast<std::uint8_t>(TypeId::STRING))) {
        hint.kind = kHintTextConvert;
        return hint;
    }
    for (std::uint8_t to = 1; to <= 11; ++to) {
        if (function == DynamicConversionTo(to) || function == kNamedConversions[to]) {
            hint.kind = kHintDynamicConvert;
            hint.to = to;
            return hint;
        }
    }
    for (std::uint8_t row = 14; row <= 15; ++row) {
        const VariadicOperator* operators = GetVariadicOperators(row);
        for (std::uint8_t entry = 0; operators != nullptr && entry <= 5; ++entry) {
            if (function == operators[entry]) {
                hint.kind = kHintTextComparison;
                hint.from = entry;
                hint.to = row;
                return hint;
            }
        }
    }
    for (std::uint8_t row = 1; row <= 11; ++row) {
        const VariadicOperator* operators = GetVariadicOperators(row);
        if (operators == nullptr)
            continue;
        if (function == operators[41] || function == operators[42]) {
            hint.kind = function == operators[41] ? kHintIncrement : kHintDecrement;
            hint.from = row;
            return hint;
        }
        if (row >= 2 && function == operators[23]) {
            hint.kind = kHintNegate;
            hint.from = row;
            return hint;
        }
        if (row >= 2 && row <= 9 && function == operators[24]) {
            hint.kind = kHintComplement;
            hint.from = row;
            return hint;
        }
    }
    for (std::uint8_t from = 2; from <= 11; ++from) {
        for (std::uint8_t to = 2; to <= 11; ++to) {
            if (from != to && function == GetVariadicConversion(from, to)) {
                hint.kind = kHintConvert;
                hint.from = from;
                hint.to = to;
                return hint;
            }
        }
    }
    return hint;
}

// Works out the hint of a constant that holds a callable.
const NativeHint* Learn(const ByteCode& chunk, std::uint16_t index, const CallableObject& callable) {
    if (chunk.nativeHints.size() != chunk.constants.size())
        chunk.nativeHints.assign(chunk.constants.size(), NativeHint{});
    NativeHint& hint = chunk.nativeHints[index];
    hint = Classify(callable);
    return &hint;
}

// The hint of constant `index` of the chunk, worked out on first use.
inline const NativeHint* HintOf(const ByteCode& chunk, std::uint16_t index) {
    if (index >= chunk.constants.size())
        return nullptr;
    const Object& constant = chunk.constants[index];
    if (constant.Manager() != &CallableManager)
        return nullptr;
    const auto* callable = reinterpret_cast<const CallableObject*>(constant.Storage());
    if (index < chunk.nativeHints.size() && chunk.nativeHints.size() == chunk.constants.size()) {
        const NativeHint& hint = chunk.nativeHints[index];
        if (hint.kind != kHintUnknown && hint.identity == callable->Identity())
            return &hint;
    }
    return Learn(chunk, index, *callable);
}

// Whether each argument has the basic type its parameter is declared with
// (or the parameter none): a call that would convert one takes the general
// step.
bool ArgumentsHaveParameterTypes(const ByteCode& body, const Object* arguments, std::size_t count) noexcept {
    const std::size_t typed = std::min(count, body.parameterTypes.size());
    for (std::size_t i = 0; i < typed; ++i) {
        const std::uint8_t type = body.parameterTypes[i];
        if (type != 0 && !Object::Deref(&arguments[i])->IsEmpty() && RunTimeScalarType(arguments[i]) != type)
            return false;
    }
    return true;
}

// Whether the function that the OP_GETUPVAL at `offset` reads is only
// called: the instructions up to the call that takes it as callee push
// plain values and run native kernels only, so nothing can assign the
// captured variable in between, and reading it at the call gives what a
// copy taken now would hold.
bool OnlyCalled(const ByteCode& chunk, std::size_t offset) {
    enum : std::uint8_t { kUnknown = 0, kYes = 1, kNo = 2 };
    if (chunk.codeHints.size() != chunk.code.size())
        chunk.codeHints.assign(chunk.code.size(), kUnknown);
    std::uint8_t& hint = chunk.codeHints[offset];
    if (hint != kUnknown)
        return hint == kYes;
    hint = kNo;
    const std::vector<std::uint8_t>& code = chunk.code;
    const bool called = LookAhead(chunk, offset + 3, [&](std::size_t at, std::int64_t& depth) {
        if (CountRead(code, at, depth))
            return AheadStep::Counted;
        const std::uint8_t op = code[at];
        // `this`, a member read of a value pushed since (a field, a
        // method bound, a module's export) and a subscript of values
        // pushed since run no script either.
        if (op == OP_GETTHIS) {
            depth += 1;
            return AheadStep::Counted;
        }
        if (op == OP_GETPROP)
            return depth >= 2 ? AheadStep::Counted : AheadStep::No;
        if (op == OP_GETIDX) {
            if (depth < 3)
                return AheadStep::No;
            depth -= 1;
            return AheadStep::Counted;
        }
        if (op == OP_CALLVAR) {
            // The bound copy of a value and the conversions run no script.
            const NativeHint* native = HintOf(chunk, static_cast<std::uint16_t>(code[at + 1] | (code[at + 2] << 8)));
            if (native == nullptr || (native->kind != kHintCopy && native->kind != kHintConvert))
                return AheadStep::No;
            depth += 1 - static_cast<std::int64_t>(code[at + 3]);
            return AheadStep::Counted;
        }
        return op == OP_CALL && depth == static_cast<std::int64_t>(code[at + 3]) + 1 ? AheadStep::Yes : AheadStep::No;
    });
    if (called)
        hint = kYes;
    return called;
}

// i++, ++i, i-- and --i on a numeric scalar, in place.
template <class T>
[[gnu::always_inline]] inline void Step(Object* target, bool up) noexcept {
    const T value = Read<T>(target);
    T result;
    if constexpr (std::is_integral_v<T>)
        result = up ? WrapAdd(value, T(1)) : WrapSub(value, T(1));
    else
        result = up ? static_cast<T>(value + T(1)) : static_cast<T>(value + T(-1));
    std::memcpy(target->Storage(), &result, sizeof(T));
}

// i++, ++i, i-- and --i on a loop register holding a local's first 8
// storage bytes: the bytes beyond the type's stay as they are.
template <class T>
inline void StepRegister(std::uint64_t& raw, bool up) noexcept {
    T value;
    std::memcpy(&value, &raw, sizeof(T));
    T result;
    if constexpr (std::is_integral_v<T>)
        result = up ? WrapAdd(value, T(1)) : WrapSub(value, T(1));
    else
        result = up ? static_cast<T>(value + T(1)) : static_cast<T>(value + T(-1));
    std::memcpy(&raw, &result, sizeof(T));
}

inline void StepRegister(std::uint64_t& raw, std::uint8_t type, bool up) noexcept {
    switch (static_cast<TypeId>(type)) {
        case TypeId::SINT: StepRegister<std::int8_t>(raw, up); break;
        case TypeId::INT: StepRegister<std::int16_t>(raw, up); break;
        case TypeId::DINT: StepRegister<std::int32_t>(raw, up); break;
        case TypeId::LINT: StepRegister<std::int64_t>(raw, up); break;
        case TypeId::USINT: StepRegister<std::uint8_t>(raw, up); break;
        case TypeId::UINT: StepRegister<std::uint16_t>(raw, up); break;
        case TypeId::UDINT: StepRegister<std::uint32_t>(raw, up); break;
        case TypeId::ULINT: StepRegister<std::uint64_t>(raw, up); break;
        case TypeId::REAL: StepRegister<float>(raw, up); break;
        case TypeId::LREAL: StepRegister<double>(raw, up); break;
        default: break;
    }
}

// The number of a type 2 ... 11 in `bits` stepped as StepInPlace steps it.
inline void StepBits(Bits16& bits, std::uint8_t type, bool up) noexcept {
    std::uint64_t raw;
    std::memcpy(&raw, bits.bytes, 8);
    StepRegister(raw, type, up);
    std::memcpy(bits.bytes, &raw, 8);
}

bool StepInPlace(Object* target, std::uint8_t type, bool up) noexcept {
    switch (static_cast<TypeId>(type)) {
        case TypeId::SINT: Step<std::int8_t>(target, up); return true;
        case TypeId::INT: Step<std::int16_t>(target, up); return true;
        case TypeId::DINT: Step<std::int32_t>(target, up); return true;
        case TypeId::LINT: Step<std::int64_t>(target, up); return true;
        case TypeId::USINT: Step<std::uint8_t>(target, up); return true;
        case TypeId::UINT: Step<std::uint16_t>(target, up); return true;
        case TypeId::UDINT: Step<std::uint32_t>(target, up); return true;
        case TypeId::ULINT: Step<std::uint64_t>(target, up); return true;
        case TypeId::REAL: Step<float>(target, up); return true;
        case TypeId::LREAL: Step<double>(target, up); return true;
        default: return false;
    }
}

// Instruction lengths by opcode; 0 where the length depends on the operands.
struct Lengths {
    std::uint8_t byOp[256] = {};
    Lengths() noexcept {
        for (int op = 0; op <= OP_SETGLB; ++op) {
            ByteCode probe;
            probe.code.assign(8, 0);
            probe.code[0] = static_cast<std::uint8_t>(op);
            byOp[op] = op == OP_CLOSURE ? 0 : static_cast<std::uint8_t>(InstructionLength(probe, 0));
        }
    }
};
const Lengths kLengths;

// --- operands of run-time type -----------------------------------------------------------------

// A binary operator compiled for operands whose types the program learns
// running, on two plain scalars (BOOL aside) of which at least one differs
// from the other's type or is promoted: both converted to the common type
// of their promoted types, as the operator does, then computed there. The
// result goes into the target; false, with nothing changed, where the
// general step must decide (a refused divisor, BOOL, another kind).
// The common type of two promoted scalar types SINT ... LREAL, by their
// types, worked out once.
struct PromotedTypes {
    std::uint8_t common[12][12] = {};
    PromotedTypes() noexcept {
        for (int a = 2; a < 12; ++a) {
            for (int b = 2; b < 12; ++b)
                common[a][b] = static_cast<std::uint8_t>(
                    CommonTypeId(PromoteTypeId(static_cast<TypeId>(a)), PromoteTypeId(static_cast<TypeId>(b))));
        }
    }
};
const PromotedTypes kPromotedTypes;

template <class T>
[[gnu::always_inline]] inline bool ValuesInto(std::uint8_t op, T a, T b, Object& target, std::uint8_t type) {
    T value{};
    bool truth = false;
    switch (Binary<T>(op, a, b, value, truth)) {
        case Outcome::Value: PutScalarBytes(target, type, BitsOf(value)); return true;
        case Outcome::Truth:
            PutScalarBytes(target, static_cast<std::uint8_t>(TypeId::BOOL), BitsOf<std::uint8_t>(truth ? 1 : 0));
            return true;
        default: return false;
    }
}

// The value of an operand of the type `from` (SINT ... LREAL) converted
// to the promoted common type T, as ConvertScalar converts it; an integer
// T only for an integer operand.
template <class T>
[[gnu::always_inline]] inline T PromotedValue(const Object* object, std::uint8_t from) noexcept {
    if constexpr (std::is_integral_v<T>) {
        return static_cast<T>(IntegerPattern(object, from));  // the low bytes
    } else {
        if (IsIntegerType(from)) {
            const std::uint64_t pattern = IntegerPattern(object, from);
            return IsSignedType(from) ? static_cast<T>(static_cast<std::int64_t>(pattern)) : static_cast<T>(pattern);
        }
        if (from == static_cast<std::uint8_t>(TypeId::REAL))
            return static_cast<T>(Read<float>(object));
        return static_cast<T>(Read<double>(object));
    }
}

// The operands' types `leftType` and `rightType` (ScalarType, SINT ...
// LREAL) told: each operand's value taken in their common type at once, the
// operation done there.
[[gnu::always_inline]] inline bool ExecutePromotedBinary(std::uint8_t op, const Object* left, const Object* right,
                                                         Object& target, std::uint8_t leftType,
                                                         std::uint8_t rightType) {
    const std::uint8_t type = kPromotedTypes.common[leftType][rightType];
    auto in = [&](auto zero) __attribute__((always_inline)) {
        using T = decltype(zero);
        return ValuesInto<T>(op, PromotedValue<T>(left, leftType), PromotedValue<T>(right, rightType), target, type);
    };
    switch (static_cast<TypeId>(type)) {
        case TypeId::REAL: return in(float{});
        case TypeId::LREAL: return in(double{});
        default: break;
    }
    // An integer common type only for two integers.
    if (!IsIntegerType(leftType) || !IsIntegerType(rightType))
        return false;
    switch (static_cast<TypeId>(type)) {
        case TypeId::DINT: return in(std::int32_t{});
        case TypeId::LINT: return in(std::int64_t{});
        case TypeId::UDINT: return in(std::uint32_t{});
        case TypeId::ULINT: return in(std::uint64_t{});
        default: return false;
    }
}

// The common type a pair of operand types is likely to have, told while
// compiling; each pair's kernel below computes in it only where the common
// type worked out (kPromotedTypes) is that one.
constexpr std::uint8_t LikelyCommonType(std::uint8_t left, std::uint8_t right) noexcept {
    constexpr std::uint8_t kReal = static_cast<std::uint8_t>(TypeId::REAL);
    constexpr std::uint8_t kLreal = static_cast<std::uint8_t>(TypeId::LREAL);
    if (left == kLreal || right == kLreal)
        return kLreal;
    if (left == kReal || right == kReal)
        return kReal;
    auto promoted = [](std::uint8_t type) {
        return type == 2 || type == 3 || type == 6 || type == 7 ? static_cast<std::uint8_t>(TypeId::DINT) : type;
    };
    auto wide = [](std::uint8_t type) { return type == 5 || type == 9; };
    const std::uint8_t a = promoted(left);
    const std::uint8_t b = promoted(right);
    if (a == b || wide(a) != wide(b))
        return wide(b) && !wide(a) ? b : a;
    return a <= 5 ? a : b;  // the signed one
}

template <std::uint8_t kType>
using ComputedIn = std::conditional_t<
    kType == static_cast<std::uint8_t>(TypeId::DINT), std::int32_t,
    std::conditional_t<
        kType == static_cast<std::uint8_t>(TypeId::LINT), std::int64_t,
        std::conditional_t<
            kType == static_cast<std::uint8_t>(TypeId::UDINT), std::uint32_t,
            std::conditional_t<kType == static_cast<std::uint8_t>(TypeId::ULINT), std::uint64_t,
                               std::conditional_t<kType == static_cast<std::uint8_t>(TypeId::REAL), float, double>>>>>;

// ExecutePromotedBinary of operands of the types kLeft and kRight, computed
// in their common type.
template <std::uint8_t kLeft, std::uint8_t kRight>
bool PromotedPair(std::uint8_t op, const Object* left, const Object* right, Object& target) {
    constexpr std::uint8_t kType = LikelyCommonType(kLeft, kRight);
    using T = ComputedIn<kType>;
    return ValuesInto<T>(op, PromotedValue<T>(left, kLeft), PromotedValue<T>(right, kRight), target, kType);
}

// ExecutePromotedBinary of two numbers (BOOL aside), their types read.
bool PromotedAnyPair(std::uint8_t op, const Object* left, const Object* right, Object& target) {
    return ExecutePromotedBinary(op, left, right, target, ScalarType(left), ScalarType(right));
}

using PromotedKernel = bool (*)(std::uint8_t op, const Object* left, const Object* right, Object& target);

// The kernel of each pair of operand types SINT ... LREAL.
struct PromotedKernels {
    PromotedKernel byTypes[12][12] = {};
    PromotedKernels() noexcept { Fill(std::make_index_sequence<100>{}); }
    template <std::size_t... kPairs>
    void Fill(std::index_sequence<kPairs...>) noexcept {
        (Put<static_cast<std::uint8_t>(2 + kPairs / 10), static_cast<std::uint8_t>(2 + kPairs % 10)>(), ...);
    }
    template <std::uint8_t kLeft, std::uint8_t kRight>
    void Put() noexcept {
        byTypes[kLeft][kRight] = kPromotedTypes.common[kLeft][kRight] == LikelyCommonType(kLeft, kRight)
                                     ? &PromotedPair<kLeft, kRight>
                                     : &PromotedAnyPair;
    }
};
const PromotedKernels kPromotedKernels;

// --- subscripts ---------------------------------------------------------------------------------

// The position an integer scalar names, when it lies within `count`.
inline bool FastPosition(const Object* index, std::uint32_t count, std::uint32_t& at) noexcept {
    const std::uint8_t type = ScalarType(index);
    if (!IsIntegerType(type))
        return false;
    const std::uint64_t pattern = IntegerPattern(index, type);
    if (IsSignedType(type) && static_cast<std::int64_t>(pattern) < 0)
        return false;
    if (pattern >= count)
        return false;
    at = static_cast<std::uint32_t>(pattern);
    return true;
}

// ElementCopyServes with its answer, once known, read in line.
[[gnu::always_inline]] inline bool ElementCopyServesKnown(const ByteCode& chunk, std::size_t next) noexcept {
    const std::vector<std::uint8_t>& known = chunk.elementUses;
    if (next < known.size() && known.size() == chunk.code.size() && (known[next] & ScriptDetail::kElementUseBits) != 0)
        [[likely]]
        return (known[next] & ScriptDetail::kElementUseBits) == 1;
    return ScriptDetail::ElementCopyServes(chunk, next);
}

// KeyedValueUse with its answer, once known, read in line.
[[gnu::always_inline]] inline ScriptDetail::KeyedUse KeyedValueUseKnown(const ByteCode& chunk,
                                                                        std::size_t next) noexcept {
    const std::vector<std::uint8_t>& known = chunk.elementUses;
    const auto keyed = [&] { return (known[next] >> ScriptDetail::kKeyedUseShift) & ScriptDetail::kElementUseBits; };
    if (next < known.size() && known.size() == chunk.code.size() && keyed() != 0) [[likely]]
        return static_cast<ScriptDetail::KeyedUse>(keyed());
    return ScriptDetail::KeyedValueUse(chunk, next);
}

// A yes-or-no answer of the chunk's table kept at `shift` (1 yes, 2 no),
// once known, read in line; `walk` works it out.
template <unsigned kShift>
[[gnu::always_inline]] inline bool AnswerKnown(const ByteCode& chunk, std::size_t next,
                                               bool (*walk)(const ByteCode&, std::size_t) noexcept) noexcept {
    const std::vector<std::uint8_t>& known = chunk.elementUses;
    const auto answer = [&] { return (known[next] >> kShift) & ScriptDetail::kElementUseBits; };
    if (next < known.size() && known.size() == chunk.code.size() && answer() != 0) [[likely]]
        return answer() == 1;
    return walk(chunk, next);
}

// ReadAfterCall with its answer, once known, read in line.
[[gnu::always_inline]] inline bool ReadAfterCallKnown(const ByteCode& chunk, std::size_t next) noexcept {
    return AnswerKnown<ScriptDetail::kAfterCallShift>(chunk, next, &ScriptDetail::ReadAfterCall);
}

// UsedUpBeforeCode with its answer, once known, read in line.
[[gnu::always_inline]] inline bool UsedUpBeforeCodeKnown(const ByteCode& chunk, std::size_t next) noexcept {
    return AnswerKnown<ScriptDetail::kUsedUpShift>(chunk, next, &ScriptDetail::UsedUpBeforeCode);
}

// GETIDX and SETIDX of a DICT or MAP under a key it lacks, as the general
// step does them: null read in the container's place, or a plain scalar
// stored under a key that is a plain scalar or a STRING (the entry made
// with copies of both). False, with nothing changed, for every other case
// (a stored value that owns something, a key of another kind, the
// collection limit, no memory).
[[gnu::noinline]] bool FastMissingKey(Object* values, std::size_t& top, bool store, Object& containerSlot, void* record,
                                      bool dict, const Object& index) noexcept {
    if (!store) {
        // The slot holds a reference to the container.
        DropTypeEntry(containerSlot);
        std::memset(containerSlot.Storage(), 0, 16);
        containerSlot.SetManager(&EmptyManager);
        top -= 1;
        return true;
    }
    const Object* value = Follow(&values[top - 3]);
    if (!IsPlainScalar(value) || (!IsPlainScalar(&index) && index.Manager() != &StringManager))
        return false;
    try {
        Object copy;
        Object::Assign(copy, *value);
        const Result inserted = dict ? static_cast<DictRecord*>(record)->Insert(index, copy)
                                     : static_cast<MapRecord*>(record)->Insert(index, copy);
        if (!inserted.IsOk())
            return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    top -= 2;
    return true;
}

// GETIDX and SETIDX of a DICT or MAP as the general step does them: the
// value of a key present read through a reference to it (the container
// reached through a reference), or a plain scalar stored over the value of
// a key present that owns nothing (its bytes and type entry, as the copy
// the entry takes). False, with nothing changed, for every other case (a
// key missing, a stored value that owns something, a container that cannot
// be written).
// A short STRING (`value`, followed) copied over a value that owns nothing
// or holds a short text (a list's element, a DICT's or MAP's value, a
// local), type entry included, as the general store or assignment keeps a
// copy of it; stored over itself, nothing changed. False, nothing changed,
// for every other pair.
[[gnu::always_inline]] inline bool CopiedTextOver(Object& element, const Object& value) noexcept {
    if (&value == &element)
        return true;
    if (!ShortText(&value) || (!Overwritable(&element) && !ShortText(&element)))
        return false;
    PutShortText(element, value);
    return true;
}

// A STRING stored over a list's element or a DICT's or MAP's value as the
// general store keeps it: the stack's own text that the next instruction
// drops moved there where neither carries a type entry; else a short one
// copied, type entry included, over a value that owns nothing or a short
// text; stored over itself, nothing changed. False, nothing changed, for
// every other pair (a long text's copy, which allocates, is left to that
// store).
[[gnu::noinline]] bool StoredTextOver(Object& element, Object& slot, const ByteCode& chunk, std::size_t next) noexcept {
    const Object* value = Follow(&slot);
    if (value->Manager() != &StringManager)
        return false;
    if (value == &slot && value->TypeEntry() == nullptr && element.TypeEntry() == nullptr && next < chunk.code.size() &&
        chunk.code[next] == OP_POP) {
        // (A short text over one, or over a value that owns nothing, as
        // its bytes.)
        if (ShortText(value) && (Overwritable(&element) || ShortText(&element)))
            ScriptDetail::MoveBytes(&slot, &element, &StringManager);
        else
            LaneMove(element, slot);
        return true;
    }
    return CopiedTextOver(element, *value);
}

[[gnu::noinline]] bool FastKeyedSubscript(Object* values, std::size_t& top, bool store, Object& containerSlot,
                                          const Object& container, const Object& index, const ByteCode& chunk,
                                          std::size_t next) noexcept {
    void* record = LoadPointer(&container);
    // A DICT's or MAP's layout word, told by its manager, is never constant.
    static_assert((kDictLayoutWord & LayoutBits::Const) == 0 && (kMapLayoutWord & LayoutBits::Const) == 0);
    if (record == nullptr || (!store && !IsReference(&containerSlot)))
        return false;
    const bool dict = container.Manager() == &DictManager;
    RecordOwners* owners = dict ? static_cast<RecordOwners*>(static_cast<DictRecord*>(record))
                                : static_cast<RecordOwners*>(static_cast<MapRecord*>(record));
    // A store into a record others share (or a DICT listing its record's
    // pairs reversed) is left to the general step, which makes the record
    // the container's own; so is a read whose value is more than read at
    // once. A record of the container's own whose value may live on as a
    // reference is copied whole from then on.
    if (!store) {
        const ScriptDetail::KeyedUse use = KeyedValueUseKnown(chunk, next);
        if (use != ScriptDetail::KeyedUse::Read) {
            if (owners->Shared() || (dict && DictReversed(&container))) [[unlikely]]
                return false;
            if (use == ScriptDetail::KeyedUse::Other)
                owners->Pin();
        }
    } else if (owners->Shared() || (dict && DictReversed(&container))) [[unlikely]] {
        return false;
    }
    Object* found = dict ? static_cast<DictRecord*>(record)->Find(index) : static_cast<MapRecord*>(record)->Find(index);
    if (found == nullptr)
        return FastMissingKey(values, top, store, containerSlot, record, dict, index);
    if (IsReference(found))
        return false;
    if (store) {
        // A plain scalar, or a struct over a struct of its type, written
        // where the value lies.
        const Object* value = Follow(&values[top - 3]);
        if (IsPlainScalar(value) && Overwritable(found)) {
            PutCopy(*found, *value);
        } else if (!StoredTextOver(*found, values[top - 3], chunk, next) &&
                   (value->Manager() != &StructManager || !StructRecord::CopyOverInPlace(*found, *value))) {
            return false;
        }
        top -= 2;
        return true;
    }
    // (A value read before a call of the program's code is copied by the
    // general step, and one that may be in use while such code runs keeps
    // the record there.)
    if (!UsedUpBeforeCodeKnown(chunk, next))
        return false;
    PutReference(containerSlot, found);
    top -= 1;
    return true;
}

// A list value's own record (OwnListRecord), null where no memory is left
// for it.
[[gnu::noinline]] ListRecord* OwnedList(Object& held) noexcept {
    try {
        return OwnListRecord(held);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool FastArraySubscript(Object* values, std::size_t& top, bool store, Object& containerSlot, Object* container,
                        const Object* index, const ByteCode& chunk, std::size_t next);

// A struct element of a list copied out at once by the bound copy that
// follows and goes to no call (`var p = ps[i]`): the element's copy, as the
// bound copy makes it, takes the place of the reference to the list, and
// the element's address is not handed out (the list stays free to be
// shared). False, nothing changed, where no memory is left.
[[gnu::noinline]] bool CopyStructElementOver(Object& containerSlot, const Object& element) noexcept {
    if (StructRecord::QuickCopy(containerSlot, element))
        return true;
    try {
        Object copy;
        Object::Assign(copy, element);
        Object::MoveAssign(containerSlot, copy);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// The position a DINT or LINT index names, into `position` (a negative one
// lies past every end as an unsigned one); false for an index of another
// kind.
[[gnu::always_inline]] inline bool PlainPosition(const Object* index, std::uint64_t& position) noexcept {
    if (index->Manager() == kScalars.byType[static_cast<int>(TypeId::DINT)])
        position = static_cast<std::uint64_t>(static_cast<std::int64_t>(Read<std::int32_t>(index)));
    else if (index->Manager() == kScalars.byType[static_cast<int>(TypeId::LINT)])
        position = static_cast<std::uint64_t>(Read<std::int64_t>(index));
    else
        return false;
    return true;
}

// A character of a STRING or WSTRING its holder keeps (`container`, no
// reference), at the DINT or LINT position `index` within it, put into
// `slot` as the general step reads it: its unit as a LINT without type
// entry, taken before the slot (which may hold the text itself) is
// overwritten. False, with nothing changed, for any other value or
// position.
[[gnu::always_inline]] inline bool PutTextUnit(const Object* container, const Object* index, Object& slot) noexcept {
    const StorageManager manager = container->Manager();
    const bool wide = manager == &WstringManager;
    if (manager != &StringManager && !wide)
        return false;
    // (A position of another integer type is left to FastArraySubscript.)
    std::uint64_t position;
    if (!PlainPosition(index, position))
        return false;
    const unsigned char* bytes = container->Storage();
    std::int64_t unit = 0;
    if (!wide) {
        if (position >= ByteText::Length(bytes))
            return false;
        unit = static_cast<unsigned char>(ByteText::Data(bytes)[position]);
    } else {
        if (position >= ScriptDetail::WideText::Length(bytes))
            return false;
        std::uint16_t wideUnit = 0;
        std::memcpy(&wideUnit, ScriptDetail::WideText::Data(bytes) + position, 2);
        unit = wideUnit;
    }
    PutScalarBytes(slot, static_cast<std::uint8_t>(TypeId::LINT), BitsOf<std::int64_t>(unit));
    return true;
}

// GETIDX and SETIDX (container below the index, the stored value below
// both) as the general step does them, for a list element read or written
// through a reference to the list and for an element of an owned or viewed
// array of BOOL ... LCOMPLEX; false, with nothing changed, for every other
// case. `chunk` and `next` (the instruction after this one) tell whether a
// copy of a packed list element serves as well as a reference to it.
bool FastSubscript(Object* values, std::size_t& top, std::size_t base, bool store, const ByteCode& chunk,
                   std::size_t next, bool copiedOut = false) {
    if (top < base + (store ? 3u : 2u))
        return false;
    Object& containerSlot = values[top - 2];
    const Object* index = Follow(&values[top - 1]);
    Object* container = Follow(&containerSlot);
    if (container->Manager() == &ListManager) {
        // A list's layout word, told by its manager, is never constant.
        static_assert((kListLayoutWord & LayoutBits::Const) == 0);
        auto* list = static_cast<ListRecord*>(LoadPointer(container));
        std::uint32_t at = 0;
        if (list == nullptr || !IsReference(&containerSlot) || !FastPosition(index, list->Size(), at))
            return false;
        if (copiedOut && !list->IsPacked() && list->WholeAt(at)->Manager() == &StructManager &&
            next < chunk.code.size() && chunk.code[next] == OP_CALLVAR) {
            if (!CopyStructElementOver(containerSlot, *list->WholeAt(at)))
                return false;
            top -= 1;
            return true;
        }
        // What is written, or handed out by address, is the list's alone.
        if (list->Shared() && (store || !list->IsPacked()) && (list = OwnedList(*container)) == nullptr) [[unlikely]]
            return false;
        if (list->IsPacked()) {
            if (store) {
                // A value of the elements' kind is written as its bytes.
                const Object* value = Follow(&values[top - 3]);
                if (!list->StorePacked(at, *value))
                    return false;
                top -= 2;
                return true;
            }
            // (A value only read after a call is read before it, as a copy.)
            if (!ElementCopyServesKnown(chunk, next) && !ReadAfterCallKnown(chunk, next))
                return false;
            // The element's bytes and entry are taken before the slot
            // (which may hold the list itself) is overwritten.
            Bits16 bits;
            const unsigned char* bytes = list->PackedAt(at);
            // Fixed-size copies: a copy of variable length costs more than
            // the rest of the read.
            switch (list->PackedSize()) {
                case 1: std::memcpy(bits.bytes, bytes, 1); break;
                case 2: std::memcpy(bits.bytes, bytes, 2); break;
                case 4: std::memcpy(bits.bytes, bytes, 4); break;
                case 8: std::memcpy(bits.bytes, bytes, 8); break;
                default: std::memcpy(bits.bytes, bytes, 16); break;
            }
            IQvMeasTypeEntry* entry = list->PackedEntryAt(at);
            PutScalarBytes(containerSlot, list->PackedType(), bits);
            if (entry != nullptr)
                Object::ReplaceTypeEntry(containerSlot, entry);
            top -= 1;
            return true;
        }
        // A store writes the element where it lies (its address is not
        // handed out, the list not pinned).
        Object* element = store ? const_cast<Object*>(list->WholeAt(at)) : list->At(at);
        if (store) {
            // A plain scalar, null or an instance: the element takes a copy
            // of it, as the list keeps the value it is given; a struct over
            // a struct of its type is written where it lies.
            const Object* value = Follow(&values[top - 3]);
            if (!IsPlainScalar(value) && value->Manager() != &EmptyManager && PeekInstanceValue(*value) == nullptr) {
                if (!StoredTextOver(*element, values[top - 3], chunk, next) &&
                    (value->Manager() != &StructManager || !StructRecord::CopyOverInPlace(*element, *value)))
                    return false;
            } else {
                LaneAssign(*element, *value);
            }
        } else {
            // A list keeps values, never references: the element is what
            // the pushed reference refers to.
            // (One that may be in use while code of the program runs is
            // left to the general step, which keeps the list for it.)
            if (IsReference(element) || !UsedUpBeforeCodeKnown(chunk, next))
                return false;
            PutReference(containerSlot, element);
        }
        top -= store ? 2 : 1;
        return true;
    }
    // A DICT's or MAP's value on its own way (with the key's lookup, the
    // common container after a list).
    if (container->Manager() == &DictManager || container->Manager() == &MapManager)
        return FastKeyedSubscript(values, top, store, containerSlot, *container, *index, chunk, next);
    // A character of a text read at once.
    if (!store && PutTextUnit(container, index, containerSlot)) {
        top -= 1;
        return true;
    }
    return FastArraySubscript(values, top, store, containerSlot, container, index, chunk, next);
}

// A packed list element's bytes and type entry put into the slot that
// refers to the list, as the subscript's read puts them; true.
[[gnu::noinline]] bool PutElementWithEntry(Object& slot, std::uint8_t type, const Bits16& bits,
                                           IQvMeasTypeEntry* entry) noexcept {
    PutScalarBytes(slot, type, bits);
    if (entry != nullptr)
        Object::ReplaceTypeEntry(slot, entry);
    return true;
}

// The element bytes of `size` at `from` as the low bytes of a word, the
// rest zero (as CopyScalarBytes puts them into zeroed bytes, on this
// little-endian layout).
static_assert(std::endian::native == std::endian::little);
[[gnu::always_inline]] inline std::uint64_t LoadElementWord(const unsigned char* from, std::uint8_t size) noexcept {
    switch (size) {
        case 1: return *from;
        case 2: {
            std::uint16_t half;
            std::memcpy(&half, from, 2);
            return half;
        }
        case 4: {
            std::uint32_t quarter;
            std::memcpy(&quarter, from, 4);
            return quarter;
        }
        default: {
            std::uint64_t word;
            std::memcpy(&word, from, 8);
            return word;
        }
    }
}

// PutElementWithEntry for element bytes read as a word (LoadElementWord).
[[gnu::noinline]] bool PutElementWordWithEntry(Object& slot, std::uint8_t type, std::uint64_t word,
                                               IQvMeasTypeEntry* entry) noexcept {
    Bits16 bits;
    std::memcpy(bits.bytes, &word, 8);
    return PutElementWithEntry(slot, type, bits, entry);
}

// PlainElement's case of an owned vector: its element at a DINT or LINT
// position within it read, or written with a value of the elements' type;
// and of a text, its character read (PutTextUnit).
[[gnu::noinline]] bool PlainVectorElement(Object* top, bool store, const Object* container) noexcept {
    const std::uint8_t type = kOwnedVectors.ElementOf(container->Manager());
    // (No vector: a character of a text is read as the subscript reads it.)
    if (type == 0)
        return !store && PutTextUnit(container, Follow(top - 1), top[-2]);
    std::uint64_t position;
    if (!PlainPosition(Follow(top - 1), position))
        return false;
    const auto holder = LoadHolder<OwnedVectorHolder>(container);
    if (holder.data == nullptr || position >= holder.count)
        return false;
    unsigned char* bytes =
        static_cast<unsigned char*>(holder.data) + static_cast<std::size_t>(position) * kElementSizes[type];
    if (store) {
        const Object* value = Follow(top - 3);
        if (value->Manager() != kScalars.byType[type])
            return false;
        CopyScalarBytes(bytes, value->Storage(), kElementSizes[type]);
        return true;
    }
    // The element's bytes are taken before the slot (which may hold the
    // vector itself) is overwritten.
    Bits16 bits;
    CopyScalarBytes(bits.bytes, bytes, kElementSizes[type]);
    PutScalarBytes(top[-2], type, bits);
    return true;
}

// The element of a packed list `container` at the DINT or LINT position
// `index` holds: its list, bytes, position and number type (1 to 11);
// false for any other index, position or list.
struct PackedPlace {
    ListRecord* list;
    unsigned char* bytes;
    std::uint64_t position;
    std::uint8_t type;
};

[[gnu::always_inline]] inline bool FindPackedPlace(const Object* index, const Object* container,
                                                   PackedPlace& place) noexcept {
    if (!PlainPosition(index, place.position))
        return false;
    place.list = static_cast<ListRecord*>(LoadPointer(container));
    place.bytes = place.list != nullptr ? place.list->PackedWithin(place.position) : nullptr;
    if (place.bytes == nullptr)
        return false;
    place.type = place.list->PackedType();
    return place.type >= 1 && place.type <= 11;
}

// PlainElement's store into a packed list `container`: the value's (no
// reference) bytes written at the DINT or LINT position `index` within it
// where the list stores the value as its bytes.
[[gnu::always_inline]] inline bool StoreListElement(const Object* index, const Object* value,
                                                    const Object* container) noexcept {
    PackedPlace place;
    if (!FindPackedPlace(index, container, place) || !place.list->StoresAsBytes(*value))
        return false;
    // A list other copies share gets a record of its own first.
    if (place.list->Shared()) [[unlikely]] {
        if ((place.list = OwnedList(*const_cast<Object*>(container))) == nullptr)
            return false;
        place.bytes = place.list->PackedAt(static_cast<std::uint32_t>(place.position));
    }
    CopyScalarBytes(place.bytes, value->Storage(), kElementSizes[place.type]);
    return true;
}

[[gnu::noinline]] bool PlainListStore(const Object* index, const Object* value, const Object* container) noexcept {
    return StoreListElement(index, value, container);
}

// A packed element's bytes (`word`, of the elements' type `type`) put into
// a slot that owns nothing and has no type entry, the rest of its storage
// zero.
[[gnu::always_inline]] inline void PutElementWord(Object& slot, std::uint8_t type, std::uint64_t word) noexcept {
    auto* storage = static_cast<unsigned char*>(slot.Storage());
    const std::uint64_t zero = 0;
    std::memcpy(storage, &word, 8);
    std::memcpy(storage + 8, &zero, 8);
    slot.SetManager(kScalars.byType[type]);
}

// PlainElement's read of a packed list `container`: the element at a DINT
// or LINT position within it put into `slot`, which owns nothing.
[[gnu::always_inline]] inline bool PlainListRead(const Object* index, Object& slot, const Object* container) noexcept {
    PackedPlace place;
    if (!FindPackedPlace(index, container, place))
        return false;
    const std::uint8_t type = place.type;
    // The element's bytes and entry are taken before the slot is
    // overwritten; the bytes are read into a register (a copy through
    // memory would keep a frame on this path).
    const std::uint64_t word = LoadElementWord(place.bytes, kElementSizes[type]);
    IQvMeasTypeEntry* entry = place.list->PackedEntryAt(static_cast<std::uint32_t>(place.position));
    if (entry != nullptr || slot.TypeEntry() != nullptr) [[unlikely]]
        return PutElementWordWithEntry(slot, type, word, entry);
    PutElementWord(slot, type, word);
    return true;
}

// PlainElement's case of a list of whole values (wherever it is held, a
// field among them), the slot below the position referring to it: its
// element copied into the slot (a short text too: the read's copy serves,
// and copying it here costs less than the reference FastSubscript would
// put there and the copy taken of it next), or written where it lies.
[[gnu::noinline]] bool PlainWholeListElement(Object* top, bool store) noexcept {
    const Object* container = static_cast<const Object*>(LoadPointer(&top[-2]));
    const auto* list = static_cast<const ListRecord*>(LoadPointer(container));
    return list != nullptr && !list->IsPacked() && PlainWholeElement(store, Follow(top - 1), *container, &top[-2]);
}

// FastSubscript's common cases in few instructions, at a DINT or LINT
// position within the container: an element of a list of whole values
// read as its copy or written (PlainWholeElement, the stored value below
// the container); an element of a packed list read through
// a reference to the list, put at the list's place as a copy (`store`
// false: the caller knows a copy serves) or written with a value whose
// store is a copy of its bytes; an element of an owned vector read, or
// written with a value of the elements' type (PlainVectorElement). The
// stored value lies below the container. `top` is one past the index.
// False, with nothing changed, for every other case.
[[gnu::noinline]] bool PlainElement(Object* top, bool store) noexcept {
    Object& slot = top[-2];
    if (!IsReference(&slot))
        return PlainVectorElement(top, store, &slot);
    const Object* container = static_cast<const Object*>(LoadPointer(&slot));
    if (container->Manager() != &ListManager)
        return PlainVectorElement(top, store, container);
    // The store on its own way: the read then needs no saved registers.
    if (store)
        return PlainListStore(Follow(top - 1), Follow(top - 3), container) || PlainWholeListElement(top, true);
    // The slot holds a reference, which owns nothing.
    return PlainListRead(Follow(top - 1), slot, container) || PlainWholeListElement(top, false);
}

// An element step (`l[i]++`, `--a[k]`) is compiled as the element read,
// a copy of it stepped, the container and position computed again and the
// copy stored (the postfix form reads a copy of the old value first).
// Where the code computing them again is the code that computed them for
// the read, made only of reads and operators (NoteElementSteps), and the
// element is a number of a packed list or an owned vector at a DINT or
// LINT position within it, the first read's step does it all at once: the
// element's bytes stepped where they lie, as the stored copy would have
// them. The step's `jump` is then the distance to the instruction after
// those steps, `count` the instructions they are, and `operand` holds
// kElementStepPost for the postfix form (the old value is left, the new
// one dropped), kElementStepDown for a decrement, kElementStepDropped
// where the statement's POP that drops the value left is among those
// steps and, in its high byte, the row the step was compiled for (0: the
// value's own).
constexpr std::uint16_t kElementStepPost = 1;
constexpr std::uint16_t kElementStepDown = 2;
constexpr std::uint16_t kElementStepDropped = 4;
// The read's `extra` where the step is noted (beside what the subscript
// keeps there: kCopyServes, kReferenceNeeded, kShortWayRefused).
constexpr std::uint16_t kElementStepNoted = 8;

// The element step of the form at `position` within a packed list or an
// owned vector `container`, the value it leaves put into `left` (none
// where it is dropped); false, with nothing changed, for another
// container, element kind or position.
[[gnu::always_inline]] inline bool StepElementOf(const Object* container, std::uint64_t position, std::uint16_t form,
                                                 Object* left) noexcept {
    unsigned char* bytes = nullptr;
    std::uint8_t type = 0;
    IQvMeasTypeEntry* entry = nullptr;
    if (container->Manager() == &ListManager) {
        auto* list = static_cast<ListRecord*>(LoadPointer(container));
        bytes = list != nullptr ? list->PackedWithin(position) : nullptr;
        if (bytes == nullptr)
            return false;
        // A list other copies share gets a record of its own first.
        if (list->Shared()) [[unlikely]] {
            if ((list = OwnedList(*const_cast<Object*>(container))) == nullptr)
                return false;
            bytes = list->PackedAt(static_cast<std::uint32_t>(position));
        }
        type = list->PackedType();
        entry = list->PackedEntryAt(static_cast<std::uint32_t>(position));
    } else {
        type = kOwnedVectors.ElementOf(container->Manager());
        if (type == 0)
            return false;
        const auto holder = LoadHolder<OwnedVectorHolder>(container);
        if (holder.data == nullptr || position >= holder.count)
            return false;
        bytes = static_cast<unsigned char*>(holder.data) + static_cast<std::size_t>(position) * kElementSizes[type];
    }
    const std::uint8_t row = static_cast<std::uint8_t>(form >> 8);
    // A step compiled for the row the type is promoted to stores the same
    // bytes; its value is left only where it is of that row.
    const bool post = (form & kElementStepPost) != 0;
    if (type < 2 || type > 11 ||
        (row != 0 && row != type &&
         (!(post || left == nullptr) || PromoteTypeId(static_cast<TypeId>(type)) != static_cast<TypeId>(row))))
        return false;
    Bits16 old;
    CopyScalarBytes(old.bytes, bytes, kElementSizes[type]);
    Bits16 now = old;
    StepBits(now, type, (form & kElementStepDown) == 0);
    CopyScalarBytes(bytes, now.bytes, kElementSizes[type]);
    if (left == nullptr)
        return true;
    return PutElementWithEntry(*left, type, post ? old : now, entry);
}

// The element step of a GETIDX step so noted (`form`: its `operand`): the
// container below the index at `top` replaced by the value the steps
// leave (the index, and where that value is dropped the container, are
// the caller's to drop); false, with nothing changed, for another
// container, element kind or position.
[[gnu::noinline]] bool StepElementAt(Object* top, std::uint16_t form) noexcept {
    Object& slot = top[-2];
    // An array the stack holds itself (as its read leaves it) or through
    // a reference; a list through a reference.
    const bool referenced = IsReference(&slot);
    const Object* container = referenced ? static_cast<const Object*>(LoadPointer(&slot)) : &slot;
    std::uint64_t position;
    if ((!referenced && container->Manager() == &ListManager) || !PlainPosition(Follow(top - 1), position))
        return false;
    return StepElementOf(container, position, form, (form & kElementStepDropped) != 0 ? nullptr : &slot);
}

// An element of an owned array of structs (`container`, no reference) at
// an integer position within it, read (where no write into the element
// follows, which the general step refuses) as a struct of its bytes put
// into `containerSlot`, or written with a struct value of the array's
// element type, as its bytes, the value left below: as the general step
// reads and writes it, where StructRecord's quick ways serve. False, with
// nothing changed, otherwise.
[[gnu::noinline]] bool StructArrayElement(Object* values, std::size_t& top, bool store, Object& containerSlot,
                                          const Object& container, const Object* index, const ByteCode& chunk,
                                          std::size_t next) noexcept {
    const auto holder = LoadHolder<StructArrayHolder>(&container);
    IQvMeasTypeEntry* const type = container.TypeEntry();
    std::uint32_t at = 0;
    if (type == nullptr || holder.data == nullptr || !FastPosition(index, holder.count, at))
        return false;
    auto* address = static_cast<std::uint8_t*>(holder.data) + static_cast<std::size_t>(at) * holder.elementSize;
    if (store) {
        if (!StructRecord::QuickStoreImage(*Follow(&values[top - 3]), type, address, holder.elementSize))
            return false;
        top -= 2;
        return true;
    }
    // (The slot may hold the array itself: the struct is made beside it.)
    Object made;
    if (ScriptDetail::WritesIntoElement(chunk, next) ||
        !StructRecord::QuickFromImage(made, type, address, holder.elementSize))
        return false;
    LaneMove(containerSlot, made);
    top -= 1;
    return true;
}

// FastSubscript's other case: an element of an owned or viewed array of
// BOOL ... LREAL (kept apart so that the list's way stays short).
[[gnu::noinline]] bool FastArraySubscript(Object* values, std::size_t& top, bool store, Object& containerSlot,
                                          Object* container, const Object* index, const ByteCode& chunk,
                                          std::size_t next) {
    std::uint32_t at = 0;
    if (const void* text = nullptr; !store) {
        // A character of a text its holder keeps, at an integer position
        // within it: its unit as a LINT, as the general step reads it.
        std::uint32_t length = 0;
        const int units = ScriptDetail::HeldTextUnits(container, text, length);
        if (units != 0) {
            if (text == nullptr || !FastPosition(index, length, at))
                return false;
            std::uint16_t unit = 0;
            if (units == 1)
                unit = static_cast<const unsigned char*>(text)[at];
            else
                std::memcpy(&unit, static_cast<const unsigned char*>(text) + static_cast<std::size_t>(at) * 2, 2);
            PutScalarBytes(containerSlot, static_cast<std::uint8_t>(TypeId::LINT),
                           BitsOf<std::int64_t>(static_cast<std::int64_t>(unit)));
            top -= 1;
            return true;
        }
    }
    if (container->Manager() == &OwnedStructArrayManager)
        return StructArrayElement(values, top, store, containerSlot, *container, index, chunk, next);
    std::uint8_t element = kOwnedVectors.ElementOf(container->Manager());
    std::uint32_t size = 0;
    unsigned char* address = nullptr;
    if (element != 0) {
        // An owned vector: its buffer and count read from its holder.
        const auto holder = LoadHolder<OwnedVectorHolder>(container);
        if (holder.data == nullptr || !FastPosition(index, holder.count, at))
            return false;
        size = kElementSizes[element];
        address = static_cast<unsigned char*>(holder.data) + static_cast<std::size_t>(at) * size;
    } else {
        if (IsPlainScalar(container) || container->Manager() == &EmptyManager)
            return false;
        const std::uint64_t layout = container->GetLayout();
        element = static_cast<std::uint8_t>((layout >> LayoutBits::ElementShift) & 0x1F);
        if (element < 1 || element > 11 || container->GetRank() < 1 || container->IsString() ||
            container->IsWstring() || container->PeekMap() != nullptr || container->PeekDict() != nullptr ||
            (store && (layout & LayoutBits::Const) != 0))
            return false;
        auto* data = static_cast<unsigned char*>(container->GetData());
        if (data == nullptr || !FastPosition(index, container->GetCount(), at))
            return false;
        size = container->GetElementSize();
        if (size != kElementSizes[element])
            return false;
        address = data + static_cast<std::size_t>(at) * size;
    }
    if (store) {
        const Object* value = Follow(&values[top - 3]);
        const std::uint8_t from = ScalarType(value);
        if (from != element) {
            // A number of another type (without type entry) is converted
            // to the elements' type, as the store converts it.
            if (from < 2 || from > 11 || element < 2 || value->TypeEntry() != nullptr)
                return false;
            Object converted;
            ConvertScalar(value, from, element, converted);
            CopyScalarBytes(address, converted.Storage(), size);
            // The value left is what was stored, in the value's own type
            // (as the general step leaves it).
            ConvertScalar(&converted, element, from, values[top - 3]);
            top -= 2;
            return true;
        }
        CopyScalarBytes(address, value->Storage(), size);
        top -= 2;
        return true;
    }
    // The element's bytes are taken before the slot (which may hold the
    // array itself) is overwritten.
    Bits16 bits;
    CopyScalarBytes(bits.bytes, address, size);
    PutScalarBytes(containerSlot, element, bits);
    top -= 1;
    return true;
}

// contains() of a DICT or MAP and a key that is a plain scalar or a STRING,
// or of a packed list and a scalar of its elements' kind (the arguments in
// `first` and `second`), as the call answers it: a BOOL without type entry
// put where the container was, the arguments let go of. False, with
// nothing changed, for every other case (another list or value, no
// collection, a key of another kind).
[[gnu::noinline]] bool FastContains(Object& first, Object& second) noexcept {
    const Object* container = Follow(&first);
    const Object* key = Follow(&second);
    const StorageManager manager = container->Manager();
    void* record = LoadPointer(container);
    bool found = false;
    if (manager == &ListManager) {
        // A packed list and a scalar of its elements' kind.
        if (record == nullptr || !static_cast<const ListRecord*>(record)->ContainsPacked(*key, found))
            return false;
    } else {
        if ((manager != &DictManager && manager != &MapManager) || record == nullptr ||
            (!IsPlainScalar(key) && key->Manager() != &StringManager))
            return false;
        found = manager == &DictManager ? static_cast<const DictRecord*>(record)->Contains(*key)
                                        : static_cast<const MapRecord*>(record)->Contains(*key);
    }
    if (!Overwritable(&second)) [[unlikely]]
        ReleaseInPlace(second);
    if (!Overwritable(&first)) [[unlikely]]
        ReleaseInPlace(first);
    PutScalar(first, static_cast<std::uint8_t>(TypeId::BOOL), BitsOf<std::uint8_t>(found ? 1 : 0));
    return true;
}

// --- push ---------------------------------------------------------------------------------------

// The common cases of the statement `push(list, value);` below, told at
// once, where the list's own record holds the kind of element the value
// makes and has room at its end: a scalar of the kind a packed list holds
// (its bytes put in place); a value the stack holds itself that the
// statement takes over as its bytes (null or an instance without type
// entry, a list other than this one, another owning value of a kind that
// moves as its bytes); null, an instance or a list read through a
// reference, whose copy is made in place (an instance's shared pointer
// copied, a list's record shared as its copy shares it, the type entry
// with it). False,
// with nothing changed, for every other case.
[[gnu::always_inline]] inline bool PushInPlace(const Object* base, Object* top) noexcept {
    if (top < base + 2)
        return false;
    Object* container = Follow(top - 2);
    if (container->Manager() != &ListManager)
        return false;
    auto* list = static_cast<ListRecord*>(LoadPointer(container));
    if (list == nullptr || list->Size() >= kCollectionLimit || list->Shared())
        return false;
    Object& slot = top[-1];
    const Object* value = Follow(&slot);
    if (list->AppendPackedInPlace(*value))
        return true;
    const StorageManager kind = value->Manager();
    if (value != &slot) {
        void* record = kind == &ListManager ? LoadPointer(value) : nullptr;
        if (kind != &EmptyManager && kind != &InstanceValueManager && (record == nullptr || record == list))
            return false;
        Object* place = list->PlaceAtEnd();
        if (place == nullptr || (record != nullptr && !static_cast<const ListRecord*>(record)->Share()))
            return false;
        Object* made = ::new (static_cast<void*>(place)) Object();
        if (kind == &InstanceValueManager)
            ::new (static_cast<void*>(made->Storage()))
                std::shared_ptr<InstanceObject>(*InlineValue<std::shared_ptr<InstanceObject>>(value));
        else if (record != nullptr)
            StorePointer(made, record);
        made->SetManager(kind);
        if (IQvMeasTypeEntry* entry = value->TypeEntry(); entry != nullptr) {
            entry->QvAddRef();
            made->AdoptTypeEntry(entry);
        }
        list->Added();
        return true;
    }
    const bool moves =
        kind == &EmptyManager || kind == &InstanceValueManager
            ? slot.TypeEntry() == nullptr
            : (kind == &ListManager
                   ? LoadPointer(&slot) != list
                   : ScriptDetail::MovableKindOf(kind) != ScriptDetail::MovableKind::None && slot.OwnsData());
    return moves && list->AppendInPlace(slot);
}

// PushInPlace for the lane's other code.
[[gnu::noinline]] bool PushStatementInPlace(Object* values, std::size_t top, std::size_t base) noexcept {
    return PushInPlace(values + base, values + top);
}

// The statement `push(list, value);` (CALLVAR of push, then POP) as the
// general step does it: the list keeps a copy of a scalar, null or an
// instance (as the call keeps its argument), and takes over a
// value the stack holds itself (no reference) and that owns what it holds,
// which the call would copy and the POP then drop. False, with nothing
// changed, for every other case (a value read through a reference, the
// collection limit, no list, no memory).
bool FastPushStatement(Object* values, std::size_t top, std::size_t base) {
    if (top < base + 2)
        return false;
    Object* container = Follow(&values[top - 2]);
    if (container->Manager() != &ListManager)
        return false;
    auto* list = static_cast<ListRecord*>(LoadPointer(container));
    if (list == nullptr || list->Size() >= kCollectionLimit)
        return false;
    Object& slot = values[top - 1];
    const Object* value = Follow(&slot);
    try {
        if (list->Shared()) [[unlikely]]
            list = OwnListRecord(*container);
        if (IsPlainScalar(value))
            return list->AppendPackedBack(*value) || list->PushBack(*value).IsOk();
        // Null or an instance: kept as the call keeps its argument (the
        // stack's own, without type entry, moved in: the POP drops it).
        if (value->Manager() == &EmptyManager || PeekInstanceValue(*value) != nullptr) {
            if (value == &slot && slot.TypeEntry() == nullptr && list->AppendWhole(std::move(slot)))
                return true;
            return list->PushBack(static_cast<const Object&>(slot)).IsOk();
        }
        if (IsReference(&slot) || slot.Manager() == &EmptyManager || !slot.OwnsData())
            return false;
        if ((slot.Manager() != &ListManager || LoadPointer(&slot) != list) && list->AppendWhole(std::move(slot)))
            return true;
        return list->PushBack(std::move(slot)).IsOk();
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// --- fused runs ---------------------------------------------------------------------------------
//
// A run of plain-scalar instructions -- local reads, constants, conversions
// and binary operators -- that ends in an assignment statement, a
// conditional jump or a value left on the stack is translated, the first
// time it is reached, into a short list of typed steps on raw 8-byte
// registers, and from then on executed as one step. The translation
// assumes the types the locals held when it was made; every step checks
// its assumption, and a run whose checks fail (or whose operator would
// fail, a zero divisor for instance) is left wholly untouched for the
// instruction-by-instruction path, which then gives the usual result or
// failure. Nothing is written before every check has passed, and the
// instruction count is that of the instructions the run stands for.

struct FusedRegisters {
    const Object* locals = nullptr;
    std::size_t localCount = 0;
    std::uint64_t* top = nullptr;  // the next free register
};

using FusedFunction = bool (*)(FusedRegisters& registers, std::uint64_t argument);

// The common steps have their own codes, executed in line; the others
// call their typed function.
enum FusedCode : std::uint8_t {
    kStepCall,  // run(argument)
    kStepLoad,  // a local of `type`
    kStepConstant,
    kStepAddLreal,
    kStepSubLreal,
    kStepMulLreal,
    kStepLessLreal,
    kStepAddLint,
    kStepSubLint,
    kStepMulLint,
    kStepLessLint,
    kStepLintToLreal,
    kStepDintToLint,
    kStepLintToDint,
    // The operators above with a constant right operand held in the step.
    kStepAddLrealConstant,
    kStepSubLrealConstant,
    kStepMulLrealConstant,
    kStepLessLrealConstant,
    kStepAddLintConstant,
    kStepSubLintConstant,
    kStepMulLintConstant,
    kStepLessLintConstant,
    // Further operators executed in line (no constant form): comparisons
    // of LREAL and LINT, and DINT arithmetic and comparisons.
    kStepGreaterLreal,
    kStepLessEqualLreal,
    kStepGreaterEqualLreal,
    kStepGreaterLint,
    kStepLessEqualLint,
    kStepGreaterEqualLint,
    kStepEqualLint,
    kStepNotEqualLint,
    kStepAddDint,
    kStepSubDint,
    kStepMulDint,
    kStepLessDint,
    kStepGreaterDint,
    kStepLessEqualDint,
    kStepGreaterEqualDint,
    kStepEqualDint,
    kStepNotEqualDint,
    // In a loop trace: the operators with constant forms, their right
    // operand a loop register (`argument`) read in place of a load.
    kStepAddLrealRegister,
    kStepSubLrealRegister,
    kStepMulLrealRegister,
    kStepLessLrealRegister,
    kStepAddLintRegister,
    kStepSubLintRegister,
    kStepMulLintRegister,
    kStepLessLintRegister,
    // In a loop trace: the element of a container local at the index on
    // top (`argument`: the local, the index's type, the element's type and
    // the offset after the subscript, as ReadRunElement takes them apart).
    kStepElement,
    // In a loop trace: the element of a row of a container local (a list
    // of lists or of arrays) at the two indexes on top (`argument` as for
    // kStepElement, the index types the row's in the high and the
    // element's in the low half of their byte).
    kStepElementOfRow,
    // Division and remainder of LINT and DINT in line, refused for a zero
    // divisor as their typed function refuses it (`run` holds that
    // function; a loop trace's steps call it: TranslateLoop makes them
    // kStepCall).
    kStepDivLint,
    kStepModLint,
    kStepDivDint,
    kStepModDint,
    // A LINT division and remainder by a constant other than 0
    // (`argument`), which cannot refuse; a loop trace's runs have none.
    kStepDivLintConstant,
    kStepModLintConstant,
    // In a loop trace: the end of a run's steps.
    kStepEnd,
    // In a loop trace's making only (a kStepCall of FusedLength before
    // it runs): len() of a container local, in the place of the value on
    // top (`argument`: the local, the offset after the call).
    kStepLength,
};
constexpr std::uint8_t kConstantOperand = kStepAddLrealConstant - kStepAddLreal;
constexpr std::uint8_t kRegisterOperand = kStepAddLrealRegister - kStepAddLreal;
// Whether a step's code is one of the divisions ExecuteSteps runs in line
// in place of the call of their typed function.
constexpr bool DividesInLine(std::uint8_t code) noexcept { return code >= kStepDivLint && code <= kStepModDint; }

struct FusedOp {
    FusedFunction run = nullptr;
    std::uint64_t argument = 0;
    std::uint8_t code = kStepCall;
    std::uint8_t type = 0;
};

enum FusedEnd : std::uint8_t {
    kEndPush,       // the value stays on the stack
    kEndStore,      // SETLOC slot; POP
    kEndJumpFalse,  // JUMPFALSE (and the POP of the way taken)
    kEndStep,       // GETLOC slot; ++/-- ; POP
};

constexpr std::uint8_t kNoCompact = 0xFF;

// The compact runs of LINT operands (each a constant or a LINT local, no
// narrowing) that the loop of plain steps computes with the tests they
// need alone (LintTestRun, LintSumRun); every other takes CompactRun.
enum CompactShape : std::uint8_t {
    kShapeGeneral,
    kShapeLintTest,  // a comparison, tested (kEndJumpFalse)
    kShapeLintSum,   // a sum or a difference, pushed or stored
};

struct FusedRun {
    std::vector<FusedOp> ops;
    std::uint32_t length = 0;        // bytes of byte code up to the end instruction
    std::uint32_t instructions = 0;  // instructions executed, the ending ones included
    std::uint32_t misses = 0;        // executions its checks refused
    std::uint16_t slot = 0;          // stored or stepped local
    std::uint8_t end = kEndPush;
    std::uint8_t type = 0;   // type of the result, or of the stepped local
    std::uint8_t depth = 0;  // registers needed
    bool up = false;         // an increment
    // Where the jumps that follow the run lead, by the offset the run ended
    // at (a conditional run has two).
    struct Way {
        std::size_t from = SIZE_MAX;
        std::size_t to = 0;
        std::uint32_t jumps = 0;  // JUMP and LOOP instructions passed
        bool loops = false;       // a LOOP among them
    };
    Way ways[2];
    std::int32_t trace = -1;  // the loop trace beginning here: kNotLooked, kNone or an index into traces
    // A run of one binary operator on two operands each a local of a plain
    // scalar type or a constant (most runs are: a loop's test, a
    // comparison, an argument's sum; see FindCompactRun): the operator's
    // code, kNoCompact where the run is another; `compact` the same where
    // the run is computed without the loop of its steps (CompactRun: a
    // test's ways known too).
    struct Operand {
        std::uint64_t constant = 0;
        std::uint16_t slot = 0;
        std::uint8_t type = 0;  // the local's type; 0: the constant
        bool widen = false;     // the local's DINT widened to LINT
    };
    Operand operands[2];
    std::uint8_t binary = kNoCompact;
    std::uint8_t compact = kNoCompact;
    bool narrow = false;  // the result narrowed from LINT to DINT
    // The compact run's shape (FindCompactRun; kShapeGeneral once the run
    // heads a loop's trace, so that the loop of plain steps tells the
    // shapes before it looks for a trace); of a test, the outcomes
    // that hold where the left operand is less, equal or greater (bits 0, 1,
    // 2).
    std::uint8_t shape = kShapeGeneral;
    std::uint8_t outcomes = 0;
    // For kEndJumpFalse: where each way goes on past the OP_POP it begins
    // with ([0] where the value is false); a way without that POP leaves
    // the run to its steps.
    std::uint32_t wayOn[2] = {};
};

struct LoopTrace;

// A function body as a plan: every instruction a call of the function can
// reach, decoded once into steps that need no decoding of their operands,
// the fused runs of a local and a constant among them translated with the
// types the parameters held at the first call through the fast lane. Each
// step makes the checks its instructions make in the fast lane and changes
// nothing where one fails; the interpreter then goes on instruction by
// instruction from there. Only a body a pure evaluation may stand for has
// a plan (see EvaluatePure): one with a loop, or with an instruction it does
// not stand for, runs through the loop of plain steps.
enum BodyCode : std::uint8_t {
    kBodyLocalConstant,  // a fused run of one local and one constant, pushed or tested
    kBodyGetLocal,       // GETLOC: a reference to the local
    kBodyConstant,       // CONST of a plain scalar
    kBodyCopyLocal,      // GETLOC; the bound copy (CALLVAR or CONVERT of "identity")
    kBodyConvert,        // a conversion or the bound copy of the value on top
    kBodyCallee,         // GETUPVAL of a function that is only called: a reference to it
    kBodyCall,           // CALL of a closure with one argument per parameter
    kBodyCallOne,        // GETUPVAL of a function only called, its one argument (as kBodyLocalConstant), CALL
    kBodyBinary,         // a binary operator on the two values on top
    kBodyReturn,         // RETURN of a plain scalar to a calling function
    kBodyJump,           // JUMP
    kBodyJumpFalse,      // JUMPFALSE of a BOOL on top (left there)
    kBodyPop,            // POP
};

struct BodyStep {
    FusedRun run;  // kBodyLocalConstant, kBodyCallOne
    std::uint8_t code = kBodyPop;
    std::uint8_t op = 0;        // the opcode (kBodyBinary); the operator step (kBodyLocalConstant)
    std::uint16_t operand = 0;  // local, constant index or argument count
    std::uint32_t length = 0;   // bytes of the instruction (not of a run)
    // kBodyLocalConstant: the local's type, whether a DINT is widened to
    // LINT before and narrowed back after the operator, the constant, and
    // for a test where each way goes on and whether it begins with a POP.
    std::uint8_t type = 0;
    bool widen = false;
    bool narrow = false;
    bool pops[2] = {false, false};  // false way, true way
    std::uint64_t constant = 0;
    std::size_t ways[2] = {0, 0};  // also kBodyJumpFalse's
    std::uint16_t upvalue = 0;     // kBodyCallee, kBodyCallOne: the function's captured variable
};

struct BodyPlan {
    std::vector<std::int32_t> at;  // by code offset: index into steps, or -1
    std::vector<BodyStep> steps;
    // By code offset: the step's code in the loop of plain steps before the
    // plan took it over (given back where the plan is dropped).
    std::vector<std::uint8_t> plainBefore;
    std::uint32_t misses = 0;      // steps whose checks refused
    std::uint32_t pureMisses = 0;  // pure evaluations dropped
    std::size_t slotsPerCall = 0;  // a bound of the value stack one call through the plan uses
};

// What a property instruction found in the classes of the instances it was
// last given: the slot of the field it names, or -1 where the name is no
// plain field there (a method wins over a field, as in the general step),
// and the method of the name. A site lies in one cache line of its own
// (a read looks at its first class and at `called`, at its two ends).
struct alignas(64) LaneFieldSite {
    static constexpr std::uint32_t kNoField = ~std::uint32_t{0};
    struct Seen {
        std::uint64_t identity = 0;  // of the class; 0 for none
        std::int32_t slot = -1;
        // The field's distance in bytes from the instance's first field
        // (slot times the size of a value), kNoField where `slot` is -1.
        std::uint32_t offset = kNoField;
        const ClassMethod* method = nullptr;
    };
    static constexpr std::uint8_t kSeen = 2;  // the last classes seen there
    Seen seen[kSeen];
    std::uint8_t next = 0;
    // The entry of the class seen longest ago, taken for the next one.
    Seen& NextSeen() noexcept {
        Seen& entry = seen[next];
        next = static_cast<std::uint8_t>((next + 1) % kSeen);
        return entry;
    }
    // Whether a method read there is called at once (MethodCalledAtOnce):
    // 0 not looked at yet, 1 it is, 2 it is not.
    std::uint8_t called = 0;
    // The struct type last seen there (kept by FusedRuns::structTypes) and
    // the position of the member the name found in it (PlainStructMember).
    std::uint32_t structMember = 0;
    const IQvMeasTypeEntry* structType = nullptr;
};

// An instruction of the fast lane decoded once, by its code offset (every
// offset decoded as if an instruction began there, so that any jump finds
// what reading the bytes there would give): its opcode, length and
// operands, and what the lane looks at in the instructions that follow it.
// Two steps share a cache line, none lies across two.
struct alignas(32) LaneStep {
    std::uint8_t op = 0;
    std::uint8_t length = 0;  // 0: the lane leaves (no fixed length, or past the end)
    std::uint8_t count = 0;   // the byte after a 2-byte operand
    // The lane's code for the step: `op`, or kLaneLeave where the lane
    // leaves (no fixed length, or past the end).
    std::uint8_t lane = 0;
    std::uint16_t after = 0;  // kAfter... flags
    std::uint16_t operand = 0;
    // OP_CONST: the binary opcode that consumes it; OP_GETLOC: the hint
    // constant of the conversion that follows; OP_GETTHIS: the name
    // constant of the property instruction that follows; a bound copy
    // (OP_CALLVAR): the argument it makes (ArgumentOfCall); OP_CALL: the
    // positions of arguments made by such copies; OP_GETIDX: whether a copy
    // of the element read serves (kCopyServes), once known, or
    // kElementStepNoted (NoteElementSteps: `jump`, `count` and `operand`
    // then describe the element step); OP_GETIDX and OP_SETIDX:
    // kShortWayRefused; OP_GETUPVAL: kOnlyCalledSite, once found.
    std::uint16_t extra = 0;
    // The step's code in the loop of plain steps (RunPlainSteps), kPlainLeave
    // where that loop leaves it to the lane's other code.
    std::uint8_t plain = 0;
    // How often the loop of plain steps left at this step: one it keeps
    // refusing is left to the lane's other code from then on.
    std::uint8_t refusals = 0;
    // Jumps: the distance; OP_GETLOC followed by OP_JUMPFALSE: its
    // distance; a noted element step's read: the distance past its steps.
    std::uint32_t jump = 0;
    bool hintKnown = false;
    bool planned = false;  // a step of the body's plan begins here
    // kPlainTraceHead: the step's own code in the loop of plain steps, and
    // the trace of the loop it heads.
    std::uint8_t headPlain = 0;
    std::uint16_t headTrace = 0;
    // kPlainRun: the run's index in the chunk's runs (its `at`, once found).
    std::uint16_t run = 0;
    const NativeHint* hint = nullptr;  // of constant `operand`, once looked at
};
static_assert(sizeof(LaneStep) == 32);
constexpr std::uint8_t kLaneLeave = OP_SETGLB + 1;
// The codes of the loop of plain steps. A local read or a constant is
// plain once the lane has found that no run of register steps begins
// there; a step of a body's plan is never plain.
enum PlainCode : std::uint8_t {
    kPlainLeave = 0,
    kPlainPop,
    kPlainPopN,
    kPlainJump,
    kPlainLoop,
    kPlainJumpFalse,
    kPlainGetLocal,
    kPlainConstant,
    kPlainSetLocal,
    kPlainBinary,
    kPlainLocalField,  // OP_GETLOC followed by OP_GETPROP or OP_SETPROP
    kPlainSubscript,   // OP_GETIDX, OP_SETIDX
    kPlainThisField,   // OP_GETTHIS followed by OP_GETPROP (kPlainThisStore: by OP_SETPROP)
    kPlainLiteral,     // OP_TRUE, OP_FALSE, OP_NULL
    kPlainStep,        // OP_PREINC, OP_PREDEC, OP_POSTINC, OP_POSTDEC
    kPlainNot,
    kPlainDup,
    kPlainRun,         // OP_GETLOC or OP_CONST where a run of register steps begins
    kPlainLoopFirst,   // OP_LOOP not yet run: the trace of its loop is looked for
    kPlainLoopTrace,   // OP_LOOP back to a head that is no run, with the trace `extra`
    kPlainUpvalue,     // OP_GETUPVAL of a container, a text or a plain scalar
    kPlainToText,      // OP_TOSTR of an integer, a BOOL or a text the stack holds itself
    kPlainProperty,    // OP_GETPROP, OP_SETPROP of a plain scalar in an instance's field
    kPlainSetUpvalue,  // OP_SETUPVAL of a plain scalar into a captured variable that owns nothing
    kPlainLocalCopy,   // OP_GETLOC followed by OP_CONVERT or a bound copy (OP_CALLVAR) of one argument
    kPlainConvert,     // OP_CONVERT, OP_NEG or OP_INEG of one plain scalar
    kPlainCall,        // OP_CALL of a script callee (FrameChanges::PlainCall)
    kPlainBoundCopy,   // OP_CALLVAR of one argument: a bound copy or a conversion
    kPlainReturn,      // OP_RETURN to a script caller (FrameChanges::PlainReturn)
    kPlainNew,         // OP_NEW of a class value (Interpreter::NewInPlace)
    kPlainThis,        // OP_GETTHIS alone, of a frame whose receiver is an instance
    kPlainConcat,      // OP_STRCAT of STRINGs, or of a join pending onto a variable (PlainJoins)
    kPlainPush,        // OP_CALLVAR of two arguments as a statement: push() onto a list (PlainPushStatement)
    kPlainEmptyList,   // OP_LIST of no values (PlainEmptyList)
    kPlainForIn,       // OP_ITERNEXT of a for-in loop's turn (PlainForInTurn)
    kPlainSuper,       // OP_GETSUPER called at once, of a frame whose receiver is an instance (PlainSuperMethod)
    kPlainCaseEqual,   // OP_CMPEQ of two plain scalars of one type or two STRINGs (a switch and a case)
    kPlainThisStore,   // OP_GETTHIS followed by OP_SETPROP (kPlainThisField: by OP_GETPROP)
    kPlainTraceHead,   // the head (no run) of a loop with the trace `headTrace`, its own code `headPlain`
    // A binary operator of two operands of its own (PlainBinaryCode), whose
    // operands of one common type are computed in line (kPlainBinary: any
    // other).
    kPlainAdd,
    kPlainSub,
    kPlainMul,
    kPlainDiv,
    kPlainMod,
    kPlainLess,
    kPlainEqual,
    kPlainGreater,
    kPlainNotEqual,
    kPlainLessEqual,
    kPlainGreaterEqual,
    kPlainLocalTest,   // OP_GETLOC followed by OP_JUMPFALSE (localTest)
    kPlainLatchFirst,  // OP_LOOP without trace, not yet looked at as a latch (NoteLatch)
    kPlainLatch,       // OP_LOOP to a loop's counter step and its test (NoteLatch), run at once
};
// The code of the binary operator `op` of two operands, one instruction of
// four bytes.
constexpr std::uint8_t PlainBinaryCode(std::uint8_t op) noexcept {
    switch (op) {
        case OP_ADD: return kPlainAdd;
        case OP_SUB: return kPlainSub;
        case OP_MUL: return kPlainMul;
        case OP_DIV: return kPlainDiv;
        case OP_MOD: return kPlainMod;
        case OP_LESS: return kPlainLess;
        case OP_EQUAL: return kPlainEqual;
        case OP_GREATER: return kPlainGreater;
        case OP_NOTEQUAL: return kPlainNotEqual;
        case OP_LESSEQUAL: return kPlainLessEqual;
        case OP_GREATEREQUAL: return kPlainGreaterEqual;
        default: return kPlainBinary;
    }
}
// The instructions of a for-in loop's turn from its OP_ITERNEXT on: the
// test, the BOOL's drop, the loop variable's assignment and its drop.
constexpr std::size_t kForInTurn = 3 + 5 + 1 + 3 + 1;
// The refusals after which the loop of plain steps leaves a step to the
// lane's other code (which runs it the same way, without the hand-over).
constexpr std::uint8_t kMaxPlainRefusals = 64;
enum LaneAfter : std::uint16_t {
    kAfterPop = 1,            // the next instruction is OP_POP
    kAfterBinary = 2,         // OP_CONST: a binary operator of two operands follows
    kAfterConvert = 4,        // OP_GETLOC: OP_CONVERT or OP_CALLVAR of one argument follows
    kAfterTest = 8,           // OP_GETLOC: OP_JUMPFALSE follows
    kAfterTestPopTrue = 16,   // ... and its way on begins with OP_POP
    kAfterTestPopFalse = 32,  // ... and its jump target is OP_POP (OP_JUMPFALSE: its own)
    kAfterProperty = 64,      // OP_GETTHIS: OP_GETPROP or OP_SETPROP follows
    kAfterPropertyPop = 128,  // ... and OP_POP after it
    kAfterGetProperty = 256,  // OP_GETLOC: OP_GETPROP follows
    kAfterSetProperty = 512,  // OP_GETLOC: OP_SETPROP follows
    kAfterNullTest = 1024,    // OP_NULL: == or != of two operands follows
    kAfterElement = 2048,     // OP_GETUPVAL: a local's read or a constant, then OP_GETIDX or OP_SETIDX
    // A binary operator whose function takes operands of any type: a DINT
    // and a LINT are computed in LINT (PromotedOperands).
    kAfterPromoting = 4096,
    // OP_DUP: OP_CONST, an OP_CONVERT of it or none, and OP_CMPEQ follow (a
    // switch's case of a constant, CaseOfConstant).
    kAfterCase = 8192,
    kAfterReturn = 16384,  // OP_NULL: OP_RETURN follows (a body's end)
};

// A switch's case of a constant as CaseOfConstant first finds it, kept so
// that later runs of the case look again only at what can change (the
// codes the loop of plain steps gives the steps, the run found at the
// case's read): the manager the switch's value must have, the case's value
// (a short STRING constant, or the bytes of a plain scalar constant or of a
// run of constants alone), the read's code then and the steps' extent.
// (Steps are told by their distance from the OP_DUP, whose next step is the
// read; the step each truth goes on at is 0 where the test keeps its BOOL.
// A STRING case is told by its manager.)
struct KnownCase {
    StorageManager manager = nullptr;  // null: not found yet
    std::uint64_t bits = 0;            // a scalar's first 8 bytes
    std::uint64_t mask = 0;            // of the scalar type's size
    std::int32_t instructions = 0;     // of the copy, the read, the comparison and the test
    std::int32_t run = -1;             // the read's run (FusedRuns::runs), or -1 for a constant
    std::uint32_t compare = 0;
    std::uint32_t test = 0;
    std::uint32_t next[2] = {0, 0};  // by the truth
    std::uint16_t constant = 0;      // a short STRING's constant
    std::uint8_t readPlain = 0;
};

// A constant that a binary operator takes at once (kAfterBinary), as the
// loop of plain steps first finds it, a plain scalar: its manager, the
// common type of two values of that manager (CommonType, 0 for none) and,
// for a comparison whose test takes its truth at once, the step each truth
// goes on at (its distance from the constant's step; 0 where the test
// keeps the BOOL). What the test's code is stays to be looked at each time.
struct KnownOperand {
    StorageManager manager = nullptr;  // null: not looked at yet
    std::uint32_t next[2] = {0, 0};    // by the truth
    std::uint8_t common = 0;
};

struct FusedRuns {
    const ByteCode* chunk = nullptr;  // the chunk decoded (a copy of it decodes its own)
    const std::uint8_t* code = nullptr;
    std::size_t size = 0;
    const Object* constants = nullptr;
    std::size_t constantCount = 0;
    std::vector<LaneStep> steps;            // by code offset
    bool elementSteps = false;              // some read's step does an element step at once (NoteElementSteps)
    std::vector<std::int32_t> at;           // by code offset: kNotLooked, kNone or an index into runs
    std::vector<LaneFieldSite> fieldSites;  // by code offset, made at the first property instruction
    // What LearnFieldSlot found at a property site for a class beyond the
    // two its site keeps (a site that serves more classes, such as a base
    // class's method called over the instances of several derived
    // classes), by site and class: kLearnt places, made with the sites,
    // each holding the last find that fell there.
    struct Learnt {
        std::uint64_t identity = 0;  // of the class; 0 for none
        std::size_t at = 0;
        LaneFieldSite::Seen seen;
    };
    static constexpr std::size_t kLearnt = 64;
    std::vector<Learnt> learnt;
    // The property sites made, with the places of their finds.
    void MakeFieldSites() {
        fieldSites.assign(size, LaneFieldSite{});
        learnt.assign(kLearnt, Learnt{});
    }
    // The place of the class of `identity` at the site `at` (learnt made).
    Learnt& LearntPlace(std::uint64_t identity, std::size_t at) noexcept {
        return learnt[(identity ^ (at * 0x9E3779B1u)) % kLearnt];
    }
    std::vector<QvComRef<IQvMeasTypeEntry>> structTypes;  // the struct types fieldSites name
    std::vector<FusedRun> runs;
    // The switch cases of constants, by the OP_DUP that copies the switch's
    // value for them: its `jump` is one more than the case's place here
    // (made with the steps, MakeFusedRuns).
    std::vector<KnownCase> cases;
    // The constants binary operators take at once, by the OP_CONST that
    // reads each: its `jump` is one more than the place here (made with the
    // steps as the cases are).
    std::vector<KnownOperand> operands;
    std::vector<LoopTrace> traces;
    std::int32_t bodyState = -1;  // kNotLooked, kNone, or 0 with the plan below
    BodyPlan body;
    // The parameters a call may lend the caller's value to (bit k for
    // parameter k, see LentParameters), once `parametersKnown`.
    std::uint64_t lentParameters = 0;
    bool parametersKnown = false;
    // What a call of the loop of plain steps checks of the chunk, worked
    // out when it is decoded: the argument count it takes, with
    // kEntryTyped where it declares parameter types (the arguments are
    // then checked one by one), or kEntryNone where no call takes it
    // (no code, or more parameters than a call gives).
    std::uint16_t entry = 0;
};
constexpr std::uint16_t kEntryTyped = 0x100;
constexpr std::uint16_t kEntryNone = 0x200;
constexpr std::int32_t kNotLooked = -1;
constexpr std::int32_t kNone = -2;
constexpr std::uint32_t kMaxMisses = 64;

// A body's plan that keeps refusing, dropped: the steps it took over go
// back to the loop of plain steps as they were before it.
[[gnu::noinline]] void DropBodyPlan(FusedRuns& fused) noexcept {
    const std::vector<std::uint8_t>& before = fused.body.plainBefore;
    for (std::size_t offset = 0; offset < fused.steps.size(); ++offset) {
        LaneStep& step = fused.steps[offset];
        if (!step.planned)
            continue;
        step.planned = false;
        if (offset < before.size())
            step.plain = before[offset];
    }
    fused.bodyState = kNone;
}
constexpr std::uint8_t kMaxRegisters = 16;

template <std::uint8_t kType>
struct TypeOfId;
template <>
struct TypeOfId<2> {
    using T = std::int8_t;
};
template <>
struct TypeOfId<3> {
    using T = std::int16_t;
};
template <>
struct TypeOfId<4> {
    using T = std::int32_t;
};
template <>
struct TypeOfId<5> {
    using T = std::int64_t;
};
template <>
struct TypeOfId<6> {
    using T = std::uint8_t;
};
template <>
struct TypeOfId<7> {
    using T = std::uint16_t;
};
template <>
struct TypeOfId<8> {
    using T = std::uint32_t;
};
template <>
struct TypeOfId<9> {
    using T = std::uint64_t;
};
template <>
struct TypeOfId<10> {
    using T = float;
};
template <>
struct TypeOfId<11> {
    using T = double;
};

template <class T>
inline T FromRaw(std::uint64_t raw) noexcept {
    T value;
    std::memcpy(&value, &raw, sizeof(T));
    return value;
}
template <class T>
inline std::uint64_t ToRaw(T value) noexcept {
    std::uint64_t raw = 0;
    std::memcpy(&raw, &value, sizeof(T));
    return raw;
}

template <std::uint8_t kType>
bool FusedLoad(FusedRegisters& registers, std::uint64_t slot) {
    if (slot >= registers.localCount)
        return false;
    const Object* local = &registers.locals[slot];
    if (IsReference(local)) {
        if (local->TypeEntry() != nullptr)
            return false;
        local = static_cast<const Object*>(LoadPointer(local));
    }
    if (local->Manager() != kScalars.byType[kType])
        return false;
    std::memcpy(registers.top, local->Storage(), 8);
    ++registers.top;
    return true;
}

// A step no run outside a loop trace executes.
bool FusedRefused(FusedRegisters&, std::uint64_t) { return false; }

bool FusedConstant(FusedRegisters& registers, std::uint64_t raw) {
    *registers.top++ = raw;
    return true;
}

// The conversion kernels' result on raw registers (see ConvertScalar).
[[gnu::always_inline]] inline std::uint64_t ConvertRaw(std::uint64_t raw, std::uint8_t from, std::uint8_t to) {
    auto narrowed = [&](std::uint64_t pattern) {
        const Bits16 bits = NarrowedBits(pattern, to);
        std::uint64_t result;
        std::memcpy(&result, bits.bytes, 8);
        return result;
    };
    auto patternOf = [&]() -> std::uint64_t {
        switch (static_cast<TypeId>(from)) {
            case TypeId::SINT: return static_cast<std::uint64_t>(static_cast<std::int64_t>(FromRaw<std::int8_t>(raw)));
            case TypeId::INT: return static_cast<std::uint64_t>(static_cast<std::int64_t>(FromRaw<std::int16_t>(raw)));
            case TypeId::DINT: return static_cast<std::uint64_t>(static_cast<std::int64_t>(FromRaw<std::int32_t>(raw)));
            case TypeId::LINT: return static_cast<std::uint64_t>(FromRaw<std::int64_t>(raw));
            case TypeId::USINT: return FromRaw<std::uint8_t>(raw);
            case TypeId::UINT: return FromRaw<std::uint16_t>(raw);
            case TypeId::UDINT: return FromRaw<std::uint32_t>(raw);
            default: return raw;
        }
    };
    if (IsIntegerType(from)) {
        const std::uint64_t pattern = patternOf();
        if (IsIntegerType(to))
            return narrowed(pattern);
        if (to == static_cast<std::uint8_t>(TypeId::LREAL))
            return ToRaw(IsSignedType(from) ? static_cast<double>(static_cast<std::int64_t>(pattern))
                                            : static_cast<double>(pattern));
        return ToRaw(IsSignedType(from) ? static_cast<float>(static_cast<std::int64_t>(pattern))
                                        : static_cast<float>(pattern));
    }
    const double value = from == static_cast<std::uint8_t>(TypeId::REAL) ? static_cast<double>(FromRaw<float>(raw))
                                                                         : FromRaw<double>(raw);
    if (IsIntegerType(to)) {
        const double truncated =
            from == static_cast<std::uint8_t>(TypeId::REAL) ? static_cast<double>(static_cast<float>(value)) : value;
        return narrowed(TruncatedPattern(truncated, to));
    }
    if (to == static_cast<std::uint8_t>(TypeId::LREAL))
        return ToRaw(value);
    return ToRaw(static_cast<float>(value));
}

template <std::uint8_t kFrom, std::uint8_t kTo>
bool FusedConvert(FusedRegisters& registers, std::uint64_t) {
    registers.top[-1] = ConvertRaw(registers.top[-1], kFrom, kTo);
    return true;
}

constexpr std::uint8_t kFusedOperators[] = {OP_ADD,   OP_MUL,     OP_SUB,      OP_DIV,       OP_MOD,          OP_LESS,
                                            OP_EQUAL, OP_GREATER, OP_NOTEQUAL, OP_LESSEQUAL, OP_GREATEREQUAL, OP_IOR,
                                            OP_IXOR,  OP_IAND,    OP_LSHIFT,   OP_RSHIFT};
constexpr std::size_t kFusedOperatorCount = sizeof(kFusedOperators);

template <std::uint8_t kType, std::size_t kOperator>
bool FusedBinary(FusedRegisters& registers, std::uint64_t) {
    using T = typename TypeOfId<kType>::T;
    T value{};
    bool truth = false;
    switch (Binary<T>(kFusedOperators[kOperator], FromRaw<T>(registers.top[-2]), FromRaw<T>(registers.top[-1]), value,
                      truth)) {
        case Outcome::Value: registers.top[-2] = ToRaw(value); break;
        case Outcome::Truth: registers.top[-2] = truth ? 1 : 0; break;
        default: return false;
    }
    --registers.top;
    return true;
}

// The negation of a number: integers wrap (the most negative value gives
// itself), reals change their sign.
template <std::uint8_t kType>
bool FusedNegate(FusedRegisters& registers, std::uint64_t) {
    using T = typename TypeOfId<kType>::T;
    const T value = FromRaw<T>(registers.top[-1]);
    if constexpr (std::is_integral_v<T>)
        registers.top[-1] = ToRaw(WrapSub(T(0), value));
    else
        registers.top[-1] = ToRaw(static_cast<T>(-value));
    return true;
}

// A built-in function of real numbers (`function`, a Builtins::RealFunction
// or RealPairFunction) of the LREAL on top, or of the two on top: the value
// the built-in gives an LREAL argument, which it never refuses.
bool FusedReal(FusedRegisters& registers, std::uint64_t function) {
    const auto real = reinterpret_cast<Builtins::RealFunction>(function);
    registers.top[-1] = ToRaw(real(FromRaw<double>(registers.top[-1])));
    return true;
}

bool FusedRealPair(FusedRegisters& registers, std::uint64_t function) {
    const auto real = reinterpret_cast<Builtins::RealPairFunction>(function);
    registers.top[-2] = ToRaw(real(FromRaw<double>(registers.top[-2]), FromRaw<double>(registers.top[-1])));
    --registers.top;
    return true;
}

// Tables of the typed steps, by type id (and operator or target type).
template <std::uint8_t kType, std::size_t... kOperators>
constexpr std::array<FusedFunction, kFusedOperatorCount> BinaryRow(std::index_sequence<kOperators...>) {
    return {&FusedBinary<kType, kOperators>...};
}
template <std::uint8_t kFrom, std::size_t... kTo>
constexpr std::array<FusedFunction, 12> ConvertRow(std::index_sequence<kTo...>) {
    return {(kTo >= 2 && kTo != kFrom ? &FusedConvert<kFrom, static_cast<std::uint8_t>(kTo)> : nullptr)...};
}
template <std::size_t... kTypes>
constexpr std::array<std::array<FusedFunction, kFusedOperatorCount>, 12> BinaryTable(std::index_sequence<kTypes...>) {
    return {BinaryRow<static_cast<std::uint8_t>(kTypes + 2)>(std::make_index_sequence<kFusedOperatorCount>())...};
}
template <std::size_t... kTypes>
constexpr std::array<std::array<FusedFunction, 12>, 12> ConvertTable(std::index_sequence<kTypes...>) {
    return {ConvertRow<static_cast<std::uint8_t>(kTypes + 2)>(std::make_index_sequence<12>())...};
}
template <std::size_t... kTypes>
constexpr std::array<FusedFunction, 12> LoadTable(std::index_sequence<kTypes...>) {
    return {&FusedLoad<static_cast<std::uint8_t>(kTypes + 2)>...};
}
template <std::size_t... kTypes>
constexpr std::array<FusedFunction, 10> NegateTable(std::index_sequence<kTypes...>) {
    return {&FusedNegate<static_cast<std::uint8_t>(kTypes + 2)>...};
}
// Rows start at type id 2 (SINT).
const auto kFusedBinary = BinaryTable(std::make_index_sequence<10>());
const auto kFusedConvert = ConvertTable(std::make_index_sequence<10>());
const auto kFusedLoad = LoadTable(std::make_index_sequence<10>());
const auto kFusedNegate = NegateTable(std::make_index_sequence<10>());

std::size_t FusedOperatorIndex(std::uint8_t op) noexcept {
    for (std::size_t index = 0; index < kFusedOperatorCount; ++index) {
        if (kFusedOperators[index] == op)
            return index;
    }
    return kFusedOperatorCount;
}

// The result of the binary operator of the in-line code `kCode` (one of
// the codes without constant or register operand) on two registers, as
// the run's steps compute it.
template <std::uint8_t kCode>
[[gnu::always_inline]] inline std::uint64_t InlineBinary(std::uint64_t l, std::uint64_t r) noexcept {
    if constexpr (kCode == kStepAddLreal)
        return ToRaw(FromRaw<double>(l) + FromRaw<double>(r));
    else if constexpr (kCode == kStepSubLreal)
        return ToRaw(FromRaw<double>(l) - FromRaw<double>(r));
    else if constexpr (kCode == kStepMulLreal)
        return ToRaw(FromRaw<double>(l) * FromRaw<double>(r));
    else if constexpr (kCode == kStepLessLreal)
        return FromRaw<double>(l) < FromRaw<double>(r) ? 1 : 0;
    else if constexpr (kCode == kStepAddLint)
        return l + r;
    else if constexpr (kCode == kStepSubLint)
        return l - r;
    else if constexpr (kCode == kStepMulLint)
        return l * r;
    else if constexpr (kCode == kStepLessLint)
        return static_cast<std::int64_t>(l) < static_cast<std::int64_t>(r) ? 1 : 0;
    else if constexpr (kCode == kStepGreaterLreal)
        return FromRaw<double>(l) > FromRaw<double>(r) ? 1 : 0;
    else if constexpr (kCode == kStepLessEqualLreal)
        return FromRaw<double>(l) <= FromRaw<double>(r) ? 1 : 0;
    else if constexpr (kCode == kStepGreaterEqualLreal)
        return FromRaw<double>(l) >= FromRaw<double>(r) ? 1 : 0;
    else if constexpr (kCode == kStepGreaterLint)
        return static_cast<std::int64_t>(l) > static_cast<std::int64_t>(r) ? 1 : 0;
    else if constexpr (kCode == kStepLessEqualLint)
        return static_cast<std::int64_t>(l) <= static_cast<std::int64_t>(r) ? 1 : 0;
    else if constexpr (kCode == kStepGreaterEqualLint)
        return static_cast<std::int64_t>(l) >= static_cast<std::int64_t>(r) ? 1 : 0;
    else if constexpr (kCode == kStepEqualLint)
        return l == r ? 1 : 0;
    else if constexpr (kCode == kStepNotEqualLint)
        return l != r ? 1 : 0;
    else if constexpr (kCode == kStepAddDint)
        return ToRaw(WrapAdd(FromRaw<std::int32_t>(l), FromRaw<std::int32_t>(r)));
    else if constexpr (kCode == kStepSubDint)
        return ToRaw(WrapSub(FromRaw<std::int32_t>(l), FromRaw<std::int32_t>(r)));
    else if constexpr (kCode == kStepMulDint)
        return ToRaw(WrapMul(FromRaw<std::int32_t>(l), FromRaw<std::int32_t>(r)));
    else if constexpr (kCode == kStepLessDint)
        return FromRaw<std::int32_t>(l) < FromRaw<std::int32_t>(r) ? 1 : 0;
    else if constexpr (kCode == kStepGreaterDint)
        return FromRaw<std::int32_t>(l) > FromRaw<std::int32_t>(r) ? 1 : 0;
    else if constexpr (kCode == kStepLessEqualDint)
        return FromRaw<std::int32_t>(l) <= FromRaw<std::int32_t>(r) ? 1 : 0;
    else if constexpr (kCode == kStepGreaterEqualDint)
        return FromRaw<std::int32_t>(l) >= FromRaw<std::int32_t>(r) ? 1 : 0;
    else if constexpr (kCode == kStepEqualDint)
        return FromRaw<std::int32_t>(l) == FromRaw<std::int32_t>(r) ? 1 : 0;
    else if constexpr (kCode == kStepNotEqualDint)
        return FromRaw<std::int32_t>(l) != FromRaw<std::int32_t>(r) ? 1 : 0;
    else
        static_assert(kCode == kStepAddLreal, "no in-line binary operator");
}

// The quotient (or the remainder, `kRemainder`) of the two registers on
// top of type T put in place of the first, as the operator's typed
// function (Binary) computes it: false, nothing changed, for a zero
// divisor, which the general step reports.
template <class T, bool kRemainder>
[[gnu::always_inline]] inline bool DivideInLine(std::uint64_t* top) noexcept {
    T value{};
    bool truth = false;
    if (Binary<T>(kRemainder ? OP_MOD : OP_DIV, FromRaw<T>(top[-2]), FromRaw<T>(top[-1]), value, truth) !=
        Outcome::Value) [[unlikely]]
        return false;
    top[-2] = ToRaw(value);
    return true;
}
// The same for the step's code (DividesInLine).
[[gnu::always_inline]] inline bool DivideInLine(std::uint8_t code, std::uint64_t* top) noexcept {
    switch (code) {
        case kStepDivLint: return DivideInLine<std::int64_t, false>(top);
        case kStepModLint: return DivideInLine<std::int64_t, true>(top);
        case kStepDivDint: return DivideInLine<std::int32_t, false>(top);
        default: return DivideInLine<std::int32_t, true>(top);
    }
}

// The quotient or remainder of two LINT registers as the operator's typed
// function computes it, the divisor known to be no zero.
template <std::uint8_t kOp>
[[gnu::always_inline]] inline std::uint64_t CompactQuotient(std::uint64_t l, std::uint64_t r) noexcept {
    std::int64_t value = 0;
    bool truth = false;
    Binary<std::int64_t>(kOp, FromRaw<std::int64_t>(l), FromRaw<std::int64_t>(r), value, truth);
    return ToRaw(value);
}

// Executes the steps of a run into `registers`; false where a check
// refuses (nothing has been written outside the registers then).
// In a loop trace (kFromRegisters) the loads read the loop's registers,
// whose types were checked on entering it, and the steps end with
// kStepEnd.
template <bool kFromRegisters = false>
[[gnu::always_inline]] inline bool ExecuteSteps(const FusedRun& run, const Object* locals, std::size_t localCount,
                                                std::uint64_t* registers,
                                                const std::uint64_t* loopRegisters = nullptr) {
    std::uint64_t* top = registers;
    const FusedOp* next = run.ops.data();
    const FusedOp* const last = next + run.ops.size();
    for (;; ++next) {
        if constexpr (!kFromRegisters) {
            if (next == last)
                return true;
        }
        const FusedOp& step = *next;
        // (Every code has its case, so that the switch's table needs no
        // test of the code's range.)
        switch (step.code) {
            case kStepEnd:
                if constexpr (kFromRegisters)
                    return true;
                break;
            case kStepLoad: {
                if constexpr (kFromRegisters) {
                    *top++ = loopRegisters[step.argument];
                    break;
                }
                if (step.argument >= localCount)
                    return false;
                const Object* local = &locals[step.argument];
                if (IsReference(local)) {
                    if (local->TypeEntry() != nullptr)
                        return false;
                    local = static_cast<const Object*>(LoadPointer(local));
                }
                if (local->Manager() != kScalars.byType[step.type])
                    return false;
                std::memcpy(top, local->Storage(), 8);
                ++top;
                break;
            }
            case kStepConstant: *top++ = step.argument; break;
            case kStepAddLreal:
                top[-2] = InlineBinary<kStepAddLreal>(top[-2], top[-1]);
                --top;
                break;
            case kStepSubLreal:
                top[-2] = InlineBinary<kStepSubLreal>(top[-2], top[-1]);
                --top;
                break;
            case kStepMulLreal:
                top[-2] = InlineBinary<kStepMulLreal>(top[-2], top[-1]);
                --top;
                break;
            case kStepLessLreal:
                top[-2] = InlineBinary<kStepLessLreal>(top[-2], top[-1]);
                --top;
                break;
            case kStepAddLint:
                top[-2] = InlineBinary<kStepAddLint>(top[-2], top[-1]);
                --top;
                break;
            case kStepSubLint:
                top[-2] = InlineBinary<kStepSubLint>(top[-2], top[-1]);
                --top;
                break;
            case kStepMulLint:
                top[-2] = InlineBinary<kStepMulLint>(top[-2], top[-1]);
                --top;
                break;
            case kStepLessLint:
                top[-2] = InlineBinary<kStepLessLint>(top[-2], top[-1]);
                --top;
                break;
            case kStepAddLrealConstant: top[-1] = InlineBinary<kStepAddLreal>(top[-1], step.argument); break;
            case kStepSubLrealConstant: top[-1] = InlineBinary<kStepSubLreal>(top[-1], step.argument); break;
            case kStepMulLrealConstant: top[-1] = InlineBinary<kStepMulLreal>(top[-1], step.argument); break;
            case kStepLessLrealConstant: top[-1] = InlineBinary<kStepLessLreal>(top[-1], step.argument); break;
            case kStepAddLintConstant: top[-1] = InlineBinary<kStepAddLint>(top[-1], step.argument); break;
            case kStepSubLintConstant: top[-1] = InlineBinary<kStepSubLint>(top[-1], step.argument); break;
            case kStepMulLintConstant: top[-1] = InlineBinary<kStepMulLint>(top[-1], step.argument); break;
            case kStepLessLintConstant: top[-1] = InlineBinary<kStepLessLint>(top[-1], step.argument); break;
            case kStepGreaterLreal:
                top[-2] = InlineBinary<kStepGreaterLreal>(top[-2], top[-1]);
                --top;
                break;
            case kStepLessEqualLreal:
                top[-2] = InlineBinary<kStepLessEqualLreal>(top[-2], top[-1]);
                --top;
                break;
            case kStepGreaterEqualLreal:
                top[-2] = InlineBinary<kStepGreaterEqualLreal>(top[-2], top[-1]);
                --top;
                break;
            case kStepGreaterLint:
                top[-2] = InlineBinary<kStepGreaterLint>(top[-2], top[-1]);
                --top;
                break;
            case kStepLessEqualLint:
                top[-2] = InlineBinary<kStepLessEqualLint>(top[-2], top[-1]);
                --top;
                break;
            case kStepGreaterEqualLint:
                top[-2] = InlineBinary<kStepGreaterEqualLint>(top[-2], top[-1]);
                --top;
                break;
            case kStepEqualLint:
                top[-2] = InlineBinary<kStepEqualLint>(top[-2], top[-1]);
                --top;
                break;
            case kStepNotEqualLint:
                top[-2] = InlineBinary<kStepNotEqualLint>(top[-2], top[-1]);
                --top;
                break;
            case kStepAddDint:
                top[-2] = InlineBinary<kStepAddDint>(top[-2], top[-1]);
                --top;
                break;
            case kStepSubDint:
                top[-2] = InlineBinary<kStepSubDint>(top[-2], top[-1]);
                --top;
                break;
            case kStepMulDint:
                top[-2] = InlineBinary<kStepMulDint>(top[-2], top[-1]);
                --top;
                break;
            case kStepLessDint:
                top[-2] = InlineBinary<kStepLessDint>(top[-2], top[-1]);
                --top;
                break;
            case kStepGreaterDint:
                top[-2] = InlineBinary<kStepGreaterDint>(top[-2], top[-1]);
                --top;
                break;
            case kStepLessEqualDint:
                top[-2] = InlineBinary<kStepLessEqualDint>(top[-2], top[-1]);
                --top;
                break;
            case kStepGreaterEqualDint:
                top[-2] = InlineBinary<kStepGreaterEqualDint>(top[-2], top[-1]);
                --top;
                break;
            case kStepEqualDint:
                top[-2] = InlineBinary<kStepEqualDint>(top[-2], top[-1]);
                --top;
                break;
            case kStepNotEqualDint:
                top[-2] = InlineBinary<kStepNotEqualDint>(top[-2], top[-1]);
                --top;
                break;
            case kStepLintToLreal: top[-1] = ToRaw(static_cast<double>(static_cast<std::int64_t>(top[-1]))); break;
            case kStepDintToLint:
                top[-1] = static_cast<std::uint64_t>(static_cast<std::int64_t>(FromRaw<std::int32_t>(top[-1])));
                break;
            case kStepLintToDint: top[-1] &= 0xffffffffull; break;
            case kStepAddLrealRegister:
                if constexpr (!kFromRegisters)
                    return false;
                top[-1] = InlineBinary<kStepAddLreal>(top[-1], loopRegisters[step.argument]);
                break;
            case kStepSubLrealRegister:
                if constexpr (!kFromRegisters)
                    return false;
                top[-1] = InlineBinary<kStepSubLreal>(top[-1], loopRegisters[step.argument]);
                break;
            case kStepMulLrealRegister:
                if constexpr (!kFromRegisters)
                    return false;
                top[-1] = InlineBinary<kStepMulLreal>(top[-1], loopRegisters[step.argument]);
                break;
            case kStepLessLrealRegister:
                if constexpr (!kFromRegisters)
                    return false;
                top[-1] = InlineBinary<kStepLessLreal>(top[-1], loopRegisters[step.argument]);
                break;
            case kStepAddLintRegister:
                if constexpr (!kFromRegisters)
                    return false;
                top[-1] = InlineBinary<kStepAddLint>(top[-1], loopRegisters[step.argument]);
                break;
            case kStepSubLintRegister:
                if constexpr (!kFromRegisters)
                    return false;
                top[-1] = InlineBinary<kStepSubLint>(top[-1], loopRegisters[step.argument]);
                break;
            case kStepMulLintRegister:
                if constexpr (!kFromRegisters)
                    return false;
                top[-1] = InlineBinary<kStepMulLint>(top[-1], loopRegisters[step.argument]);
                break;
            case kStepLessLintRegister:
                if constexpr (!kFromRegisters)
                    return false;
                top[-1] = InlineBinary<kStepLessLint>(top[-1], loopRegisters[step.argument]);
                break;
            // (A loop trace's runs divide by their typed functions.)
            case kStepDivLintConstant:
                if constexpr (kFromRegisters)
                    __builtin_unreachable();
                top[-1] = CompactQuotient<OP_DIV>(top[-1], step.argument);
                break;
            case kStepModLintConstant:
                if constexpr (kFromRegisters)
                    __builtin_unreachable();
                top[-1] = CompactQuotient<OP_MOD>(top[-1], step.argument);
                break;
            case kStepDivLint:
            case kStepModLint:
            case kStepDivDint:
            case kStepModDint:
                if constexpr (!kFromRegisters) {
                    if (!DivideInLine(step.code, top))
                        return false;
                    --top;
                    break;
                }
                [[fallthrough]];
            case kStepCall:
            case kStepElement:
            case kStepElementOfRow:
            case kStepLength: {
                FusedRegisters state{locals, localCount, top};
                if (!step.run(state, step.argument))
                    return false;
                top = state.top;
                break;
            }
            // (No step holds another code.)
            default: __builtin_unreachable();
        }
    }
}

// Whether `code` is one of the in-line codes InlineBinary computes.
constexpr bool InlineBinaryCode(std::uint8_t code) noexcept {
    return (code >= kStepAddLreal && code <= kStepLessLint) || (code >= kStepGreaterLreal && code <= kStepNotEqualDint);
}

// Whether `function` is one of the typed functions in `table` (rows of
// functions by type).
template <class Table>
bool InTable(const Table& table, FusedFunction function) noexcept {
    for (const auto& row : table) {
        for (const FusedFunction entry : row) {
            if (entry != nullptr && entry == function)
                return true;
        }
    }
    return false;
}

// Whether every step of the run computes its register from constants and
// the registers before it alone: no local, element, field nor built-in
// function is read, so that the run gives the same value every time.
bool OfConstantsAlone(const FusedRun& run) noexcept {
    for (const FusedOp& step : run.ops) {
        const std::uint8_t code = step.code;
        if (code == kStepConstant || InlineBinaryCode(code) ||
            (code >= kStepAddLrealConstant && code <= kStepLessLintConstant) ||
            (code >= kStepLintToLreal && code <= kStepLintToDint) || DividesInLine(code) ||
            code == kStepDivLintConstant || code == kStepModLintConstant)
            continue;
        if (code == kStepCall && step.run != nullptr &&
            (InTable(kFusedBinary, step.run) || InTable(kFusedConvert, step.run) ||
             std::find(kFusedNegate.begin(), kFusedNegate.end(), step.run) != kFusedNegate.end()))
            continue;
        return false;
    }
    return !run.ops.empty();
}

// A run of constants alone that pushes or stores its value (a typed
// literal, `x = 5` into a DINT local, a case of a switch over one), its
// value computed once, here: the run becomes a compact one whose
// "operator" (kStepConstant) gives its first operand, that value. A run
// whose steps refuse (a division by zero) is left to them, which refuse it
// every time.
void FoldConstants(FusedRun& run) noexcept {
    if (run.compact != kNoCompact || (run.end != kEndPush && run.end != kEndStore) || run.depth > kMaxRegisters ||
        !OfConstantsAlone(run))
        return;
    std::uint64_t registers[kMaxRegisters];
    if (!ExecuteSteps(run, nullptr, 0, registers))
        return;
    run.operands[0] = FusedRun::Operand{registers[0], 0, 0, false};
    run.operands[1] = FusedRun::Operand{};
    run.narrow = false;
    run.compact = kStepConstant;
}

// The shape of a compact run of `binary` (CompactShape).
void FindCompactShape(FusedRun& run, std::uint8_t binary) noexcept {
    constexpr auto kLint = static_cast<std::uint8_t>(TypeId::LINT);
    const auto lint = [](const FusedRun::Operand& operand) {
        return operand.type == 0 || (operand.type == kLint && !operand.widen);
    };
    run.shape = kShapeGeneral;
    if (run.narrow || !lint(run.operands[0]) || !lint(run.operands[1]))
        return;
    // (Bits 0, 1, 2: the left operand less, equal, greater.)
    std::uint8_t outcomes = 0;
    switch (binary) {
        case kStepLessLint: outcomes = 0b001; break;
        case kStepLessEqualLint: outcomes = 0b011; break;
        case kStepEqualLint: outcomes = 0b010; break;
        case kStepNotEqualLint: outcomes = 0b101; break;
        case kStepGreaterEqualLint: outcomes = 0b110; break;
        case kStepGreaterLint: outcomes = 0b100; break;
        default: break;
    }
    if (outcomes != 0 && run.end == kEndJumpFalse) {
        run.outcomes = outcomes;
        run.shape = kShapeLintTest;
    } else if ((binary == kStepAddLint || binary == kStepSubLint) && run.type == kLint &&
               (run.end == kEndPush || run.end == kEndStore)) {
        run.shape = kShapeLintSum;
    }
}

// The operator, its operands and the ways on of a run that CompactRun
// executes, noted in the run: an operand (a constant, or a local's load and
// the widening of a DINT after it) and an operator of a constant, or two
// operands and an operator (a LINT division or remainder where the divisor
// is a constant other than zero), the narrowing to DINT after it where the run
// has one. The run is left to its steps otherwise.
void FindCompactRun(const std::vector<std::uint8_t>& code, std::size_t ip, FusedRun& run) noexcept {
    run.binary = kNoCompact;
    run.compact = kNoCompact;
    run.shape = kShapeGeneral;
    const std::vector<FusedOp>& ops = run.ops;
    std::size_t k = 0;
    // A constant, or a local's load and the widening of a DINT after it.
    auto operand = [&](FusedRun::Operand& into) {
        if (k == ops.size())
            return false;
        const FusedOp& op = ops[k++];
        if (op.code == kStepConstant) {
            into = FusedRun::Operand{op.argument, 0, 0, false};
            return true;
        }
        if (op.code != kStepLoad || op.type == 0 || op.argument > 0xFFFF)
            return false;
        const bool widen = k < ops.size() && ops[k].code == kStepDintToLint;
        k += widen ? 1 : 0;
        into = FusedRun::Operand{0, static_cast<std::uint16_t>(op.argument), op.type, widen};
        return true;
    };
    if (!operand(run.operands[0]) || k == ops.size())
        return;
    std::uint8_t binary = kNoCompact;
    const std::uint8_t first = ops[k].code;
    const std::uint8_t withConstant = first >= kStepAddLrealConstant && first <= kStepLessLintConstant
                                          ? static_cast<std::uint8_t>(first - kConstantOperand)
                                      : first == kStepDivLintConstant ? static_cast<std::uint8_t>(kStepDivLint)
                                      : first == kStepModLintConstant ? static_cast<std::uint8_t>(kStepModLint)
                                                                      : kNoCompact;
    if (withConstant != kNoCompact) {
        run.operands[1] = FusedRun::Operand{ops[k++].argument, 0, 0, false};
        binary = withConstant;
    } else if (operand(run.operands[1]) && k < ops.size() &&
               (InlineBinaryCode(ops[k].code) || ((ops[k].code == kStepDivLint || ops[k].code == kStepModLint) &&
                                                  run.operands[1].type == 0 && run.operands[1].constant != 0))) {
        // (A LINT division by a constant other than zero, which cannot
        // refuse.)
        binary = ops[k++].code;
    }
    run.narrow = k < ops.size() && ops[k].code == kStepLintToDint;
    k += run.narrow ? 1 : 0;
    if (binary == kNoCompact || k != ops.size() || (run.operands[0].type == 0 && run.operands[1].type == 0))
        return;
    run.binary = binary;
    if (run.end == kEndJumpFalse) {
        const std::size_t after = ip + run.length;
        std::uint32_t distance;
        std::memcpy(&distance, code.data() + after + 1, 4);
        const std::size_t ways[2] = {after + 5 + distance, after + 5};
        for (int way = 0; way < 2; ++way) {
            if (ways[way] >= code.size() || code[ways[way]] != OP_POP)
                return;
            run.wayOn[way] = static_cast<std::uint32_t>(ways[way] + 1);
        }
    }
    run.compact = binary;
    FindCompactShape(run, binary);
}

// The translation of the run that begins at `ip`, with the types the
// locals hold now; false where there is none worth making.
// The type a local holds now (a reference followed), 0 where it is no
// plain scalar the fused runs work on.
std::uint8_t LocalType(const Object* locals, std::size_t localCount, std::uint16_t slot) noexcept {
    if (slot >= localCount)
        return 0;
    const Object* local = &locals[slot];
    if (IsReference(local)) {
        if (local->TypeEntry() != nullptr)
            return 0;
        local = static_cast<const Object*>(LoadPointer(local));
    }
    return ScalarType(local);
}

// The typed step converting a register from one number type to another;
// no function where there is none.
FusedOp ConversionStep(std::uint8_t from, std::uint8_t to) {
    FusedOp step;
    if (from < 2 || from > 11 || to < 2 || to > 11)
        return step;
    step.run = kFusedConvert[from - 2][to];
    constexpr auto kDint = static_cast<std::uint8_t>(TypeId::DINT);
    constexpr auto kLint = static_cast<std::uint8_t>(TypeId::LINT);
    constexpr auto kLreal = static_cast<std::uint8_t>(TypeId::LREAL);
    if (from == kLint && to == kLreal)
        step.code = kStepLintToLreal;
    else if (from == kDint && to == kLint)
        step.code = kStepDintToLint;
    else if (from == kLint && to == kDint)
        step.code = kStepLintToDint;
    return step;
}

// For the binary operator `op` of a run whose function (constant `callable`)
// takes operands of any type, and two numbers of the types `left` and
// `right`: the common type it runs in, with the conversions of the operands
// put in `ops` (the left operand's value ends at `leftEnd`, the right one's
// at `rightEnd`, the last whole value at `wholeEnd`); 0, with nothing
// changed, where the operator is not such a one.
std::uint8_t PromotedOperands(const ByteCode& chunk, std::uint8_t op, std::uint16_t callable, std::uint8_t left,
                              std::uint8_t right, std::size_t leftEnd, std::size_t rightEnd, std::size_t wholeEnd,
                              std::vector<FusedOp>& ops) {
    const NativeHint* hint = HintOf(chunk, callable);
    if (hint == nullptr || op < OP_ADD || op > OP_GREATEREQUAL || left < 2 || left > 11 || right < 2 || right > 11)
        return 0;
    const std::uint8_t entry = kLaneBinaryEntry[op - OP_ADD];
    const bool dynamic = (hint->kind == kHintDynamicBinary && hint->from == entry && entry != 0xFF) ||
                         (hint->kind == kHintEquality && entry == 0) || (hint->kind == kHintInequality && entry == 1);
    const std::uint8_t type = kPromotedTypes.common[left][right];
    if (!dynamic || type < 2 || type > 11 || rightEnd != ops.size() || leftEnd > rightEnd || leftEnd < wholeEnd ||
        leftEnd == 0)
        return 0;
    const FusedOp toLeft = ConversionStep(left, type);
    const FusedOp toRight = ConversionStep(right, type);
    if ((left != type && toLeft.run == nullptr) || (right != type && toRight.run == nullptr))
        return 0;
    // A constant is converted where it is made.
    if (right != type) {
        if (ops.back().code == kStepConstant)
            ops.back().argument = ConvertRaw(ops.back().argument, right, type);
        else
            ops.push_back(toRight);
    }
    if (left != type) {
        if (leftEnd > wholeEnd && ops[leftEnd - 1].code == kStepConstant)
            ops[leftEnd - 1].argument = ConvertRaw(ops[leftEnd - 1].argument, left, type);
        else
            ops.insert(ops.begin() + static_cast<std::ptrdiff_t>(leftEnd), toLeft);
    }
    return type;
}

// The step of the call at `at` of a built-in function of real numbers
// (kHintReal, kHintRealPair) of the `count` LREALs on top (`types`, the
// registers' types, ends at the top's); false, with `step` unchanged, for
// any other call, whose arguments the general step converts, refuses or
// takes element by element.
bool RealCallStep(const ByteCode& chunk, std::size_t at, const std::uint8_t* types, std::size_t depth, FusedOp& step) {
    const std::vector<std::uint8_t>& code = chunk.code;
    const std::uint8_t count = code[at + 3];
    const auto index = static_cast<std::uint16_t>(code[at + 1] | (code[at + 2] << 8));
    const NativeHint* hint = HintOf(chunk, index);
    constexpr auto kLreal = static_cast<std::uint8_t>(TypeId::LREAL);
    if (hint == nullptr || (hint->kind != kHintReal && hint->kind != kHintRealPair) ||
        count != (hint->kind == kHintReal ? 1 : 2) || depth < count || types[depth - 1] != kLreal ||
        types[depth - count] != kLreal)
        return false;
    const NativeFunction native = CallableObject::GetNativeFunction(*chunk.constants[index].GetCallable());
    if (count == 1) {
        step.run = &FusedReal;
        step.argument = reinterpret_cast<std::uint64_t>(Builtins::RealFunctionOf(native));
    } else {
        step.run = &FusedRealPair;
        step.argument = reinterpret_cast<std::uint64_t>(Builtins::RealPairFunctionOf(native));
    }
    return step.argument != 0;
}

// Whether the value of the instruction before `at` is at once an argument
// of a built-in function of real numbers: `at` is the call of one argument,
// or the read of a local or a constant, converted or not, and then the call
// of two. That call's value, an LREAL without type entry, is the same
// whatever type entry its arguments carry.
bool FeedsRealCall(const ByteCode& chunk, std::size_t at) {
    const std::vector<std::uint8_t>& code = chunk.code;
    std::uint8_t arguments = 1;
    if (at + 3 <= code.size() && (code[at] == OP_GETLOC || code[at] == OP_CONST)) {
        at += 3;
        arguments = 2;
        if (at + 4 <= code.size() && code[at] == OP_CONVERT && code[at + 3] == 1)
            at += 4;
    }
    if (at + 4 > code.size() || code[at] != OP_CALLVAR || code[at + 3] != arguments)
        return false;
    const NativeHint* hint = HintOf(chunk, static_cast<std::uint16_t>(code[at + 1] | (code[at + 2] << 8)));
    return hint != nullptr && hint->kind == (arguments == 1 ? kHintReal : kHintRealPair);
}

// The registers held below the innermost container whose subscript is
// open (`open`, `opened` of them: each with its `depth`, and a row index
// kept in its register once `row` is set), which the values computed for
// the subscript must not take.
template <class Open>
std::size_t OpenRegisters(const Open* open, std::size_t opened) noexcept {
    if (opened == 0)
        return 0;
    return open[opened - 1].depth + (open[opened - 1].row != 0 ? 1 : 0);
}

// What `elementsOf` adds to the elements' type for a local whose rows,
// lists or arrays, hold the elements.
constexpr std::uint8_t kRowsOfElements = 0x80;
// What `elementsOf` gives for a list of whole values, of which a run
// reads only the length (len() at once).
constexpr std::uint8_t kLengthOnly = 0x40;
// The first of the slots `fieldOf` gives for the fields read through a
// body local that holds an instance (their values carry no type entry).
constexpr std::uint16_t kInstanceField = 0x2000;
constexpr std::size_t kMaxInstanceFields = 64;

// `localType(slot)` gives the type the translation assumes for a local;
// `elementsOf(slot)`, in a loop trace, that of the elements of a container
// local read at an integer index (GETLOC container; index; GETIDX), 0
// where they are not read in the run; `fieldOf(at, property, length)`, in a
// loop trace, the register slot of the plain scalar field that `this` or a
// local's instance at `at` followed by `property` (GETPROP, SETPROP)
// reaches, or of the captured variable GETUPVAL (with GETPROP) or SETUPVAL
// (with SETPROP) at `at` reads or stores, the instructions' `length`, or -1.
// `traced`: the run is a loop trace's, whose values of a computed type
// carry no type entry wherever they come from.
template <class LocalTypeOf, class ElementsOf, class FieldOf>
[[gnu::noinline]] bool TranslateRun(const ByteCode& chunk, std::size_t ip, LocalTypeOf&& localType,
                                    ElementsOf&& elementsOf, FieldOf&& fieldOf, FusedRun& run, bool traced = false) {
    const std::vector<std::uint8_t>& code = chunk.code;
    const std::size_t size = code.size();
    auto u16At = [&](std::size_t at) { return static_cast<std::uint16_t>(code[at] | (code[at + 1] << 8)); };
    // The local step: GETLOC slot; ++/--; POP.
    if (code[ip] == OP_GETLOC && ip + 8 <= size) {
        const std::uint8_t step = code[ip + 3];
        if ((step == OP_PREINC || step == OP_PREDEC || step == OP_POSTINC || step == OP_POSTDEC) && code[ip + 6] == 1 &&
            code[ip + 7] == OP_POP) {
            const NativeHint* hint = HintOf(chunk, u16At(ip + 4));
            const std::uint8_t type = localType(u16At(ip + 1));
            if (hint == nullptr || (hint->kind != kHintIncrement && hint->kind != kHintDecrement) || type < 2)
                return false;
            run.end = kEndStep;
            run.slot = u16At(ip + 1);
            run.type = type;
            run.up = hint->kind == kHintIncrement;
            run.length = 8;
            run.instructions = 3;
            run.depth = 1;
            return true;
        }
    }
    std::uint8_t types[kMaxRegisters];
    std::size_t depth = 0;
    bool computed = false;  // the top value is an operator's or a conversion's result
    std::size_t at = ip;
    std::uint32_t instructions = 0;
    // The last point where the run could end with one computed value: a
    // run that goes on into an expression it cannot finish ends there.
    struct {
        std::size_t ops = 0;
        std::size_t at = 0;
        std::uint32_t instructions = 0;
        std::uint8_t type = 0;
    } whole;
    // The containers whose subscripts are open: the local, its elements'
    // type, the registers held below the index; for a local whose rows
    // are read (`rows[k][j]`) the type of the row's index once it is on
    // top (it stays in its register until the element's is computed).
    struct Open {
        std::uint16_t slot = 0;
        std::uint8_t type = 0;
        std::size_t depth = 0;
        bool rows = false;
        std::uint8_t row = 0;
    } open[4];
    std::size_t opened = 0;
    bool readsElements = false;
    // Where each register's value was last completed: the count of the
    // ops that give it (a conversion of it goes in there).
    std::size_t ends[kMaxRegisters] = {};
    // len() of one value at `next`.
    auto lengthRead = [&](std::size_t next) {
        return next + 4 <= size && code[next] == OP_CALLVAR && code[next + 3] == 1 &&
               HintOf(chunk, u16At(next + 1)) != nullptr && HintOf(chunk, u16At(next + 1))->kind == kHintLength;
    };
    while (at < size) {
        const std::uint8_t op = code[at];
        const std::uint32_t length = InstructionLength(chunk, at);
        if (length == 0 || at + length > size)
            break;
        FusedOp step;
        // A row's index on top is no operand: only the element's index is
        // computed above it.
        if (opened != 0 && open[opened - 1].row != 0 && op != OP_GETLOC && op != OP_CONST && op != OP_GETIDX &&
            op != OP_GETTHIS) {
            const std::size_t operands = op >= OP_ADD && op <= OP_GREATEREQUAL ? 2 : 1;
            if (depth < operands || depth - operands <= open[opened - 1].depth)
                break;
        }
        if ((op == OP_GETTHIS || op == OP_GETLOC || op == OP_GETUPVAL) && depth < kMaxRegisters) {
            // A field read as a register: the value's type is known only
            // now, as an element's is. A captured variable's is read as a
            // register of its own, as a local's.
            std::size_t fieldLength = 0;
            const std::int32_t field = fieldOf(at, static_cast<std::uint8_t>(OP_GETPROP), fieldLength);
            const std::uint8_t type = field >= 0 ? localType(static_cast<std::uint16_t>(field)) : 0;
            if (type >= 2) {
                step.run = kFusedLoad[type - 2];
                step.argument = static_cast<std::uint64_t>(field);
                step.code = kStepLoad;
                step.type = type;
                types[depth++] = type;
                computed = field >= kInstanceField && field < kInstanceField + kMaxInstanceFields;
                readsElements = readsElements || op != OP_GETUPVAL;
                run.ops.push_back(step);
                ends[depth - 1] = run.ops.size();
                run.depth = std::max<std::uint8_t>(run.depth, static_cast<std::uint8_t>(depth));
                instructions += op == OP_GETUPVAL ? 1 : 2;
                at += fieldLength;
                continue;
            }
            // A container a field or a captured variable holds, its
            // elements read as a container local's.
            if (opened < 4 && (op != OP_GETLOC || localType(u16At(at + 1)) == 0)) {
                const std::int32_t held = fieldOf(at, static_cast<std::uint8_t>(OP_GETIDX), fieldLength);
                const std::uint8_t found = held >= 0 ? elementsOf(static_cast<std::uint16_t>(held)) : 0;
                const std::uint8_t element = found & ~kRowsOfElements;
                if ((element >= 2 && element <= static_cast<std::uint8_t>(TypeId::LREAL)) ||
                    (found == kLengthOnly && lengthRead(at + fieldLength))) {
                    open[opened++] =
                        Open{static_cast<std::uint16_t>(held), element, depth, (found & kRowsOfElements) != 0, 0};
                    instructions += op == OP_GETUPVAL ? 1 : 2;
                    at += fieldLength;
                    continue;
                }
            }
            if (op == OP_GETTHIS || op == OP_GETUPVAL)
                break;
        }
        if (op == OP_GETLOC || op == OP_CONST) {
            if (depth == kMaxRegisters)
                break;
            std::uint8_t type = 0;
            if (op == OP_GETLOC) {
                type = localType(u16At(at + 1));
                if (type == 0 && opened < 4) {
                    const std::uint8_t found = elementsOf(u16At(at + 1));
                    const std::uint8_t element = found & ~kRowsOfElements;
                    if ((element >= 2 && element <= static_cast<std::uint8_t>(TypeId::LREAL)) ||
                        (found == kLengthOnly && lengthRead(at + length))) {
                        open[opened++] = Open{u16At(at + 1), element, depth, (found & kRowsOfElements) != 0, 0};
                        ++instructions;
                        at += length;
                        continue;
                    }
                }
                if (type < 2)
                    break;
                step.run = kFusedLoad[type - 2];
                step.argument = u16At(at + 1);
                step.code = kStepLoad;
                step.type = type;
            } else {
                const std::uint16_t index = u16At(at + 1);
                if (index >= chunk.constants.size())
                    break;
                type = ScalarType(&chunk.constants[index]);
                if (type < 2)
                    break;
                std::memcpy(&step.argument, chunk.constants[index].Storage(), 8);
                step.run = &FusedConstant;
                step.code = kStepConstant;
            }
            types[depth++] = type;
            computed = false;
        } else if (depth >= 1 &&
                   ((op == OP_CONVERT && (readsElements || traced) && HintOf(chunk, u16At(at + 1)) != nullptr &&
                     HintOf(chunk, u16At(at + 1))->kind == kHintDynamicConvert &&
                     HintOf(chunk, u16At(at + 1))->to == types[depth - 1]) ||
                    (op == OP_CALLVAR && traced && HintOf(chunk, u16At(at + 1)) != nullptr &&
                     HintOf(chunk, u16At(at + 1))->kind == kHintCopy && types[depth - 1] >= 1 &&
                     types[depth - 1] <= 11)) &&
                   code[at + 3] == 1 && computed) {
            // In a run that reads elements, or a loop trace's (its locals
            // declared from elements or operators), whose types the
            // compiler did not know: an element or an operator's result, of
            // its type without type entry, converted to that type or copied
            // (a declaration's bound copy) is left as it is.
            ++instructions;
            at += length;
            if (depth == 1 && opened == 0)
                whole = {run.ops.size(), at, instructions, types[0]};
            continue;
        } else if (op == OP_CALLVAR && code[at + 3] == 1 && opened != 0 && open[opened - 1].row == 0 &&
                   depth == open[opened - 1].depth && depth < kMaxRegisters && at + length <= 0xFFFFFFFFu &&
                   HintOf(chunk, u16At(at + 1)) != nullptr && HintOf(chunk, u16At(at + 1))->kind == kHintLength) {
            // len() of the container: counted where it is read, in the
            // place of a value pushed for it (a call of one operand).
            const Open& container = open[--opened];
            FusedOp place;
            place.run = &FusedConstant;
            place.code = kStepConstant;
            run.ops.push_back(place);
            step.run = &FusedRefused;
            step.code = kStepLength;
            step.type = static_cast<std::uint8_t>(TypeId::DINT);
            step.argument = container.slot | (std::uint64_t{at + length} << 32);
            types[depth++] = static_cast<std::uint8_t>(TypeId::DINT);
            computed = true;
        } else if (op == OP_CALLVAR && depth >= OpenRegisters(open, opened) + code[at + 3] &&
                   RealCallStep(chunk, at, types, depth, step)) {
            // A built-in function of real numbers: its value in place of
            // its arguments'.
            depth -= code[at + 3] - 1u;
            types[depth - 1] = static_cast<std::uint8_t>(TypeId::LREAL);
            computed = true;
        } else if (op == OP_CONVERT && code[at + 3] == 1 && depth > OpenRegisters(open, opened) &&
                   (types[depth - 1] == static_cast<std::uint8_t>(TypeId::LREAL) ||
                    (!computed && types[depth - 1] >= 2 && types[depth - 1] <= 11)) &&
                   HintOf(chunk, u16At(at + 1)) != nullptr &&
                   HintOf(chunk, u16At(at + 1))->kind == kHintDynamicConvert &&
                   HintOf(chunk, u16At(at + 1))->to == static_cast<std::uint8_t>(TypeId::LREAL) &&
                   FeedsRealCall(chunk, at + length)) {
            // A number converted to LREAL for a built-in function of real
            // numbers that takes it at once: an LREAL left as it is, any
            // other read converted as the lane converts a value of any type.
            if (types[depth - 1] == static_cast<std::uint8_t>(TypeId::LREAL)) {
                ++instructions;
                at += length;
                continue;
            }
            step = ConversionStep(types[depth - 1], static_cast<std::uint8_t>(TypeId::LREAL));
            if (step.run == nullptr)
                break;
            types[depth - 1] = static_cast<std::uint8_t>(TypeId::LREAL);
            computed = true;
        } else if ((op == OP_CONVERT || op == OP_CALLVAR) && code[at + 3] == 1 && depth >= 1) {
            const NativeHint* hint = HintOf(chunk, u16At(at + 1));
            // A conversion of a value of any type, of a computed value whose
            // type is known here: that type's conversion.
            const bool dynamic = hint != nullptr && hint->kind == kHintDynamicConvert && op == OP_CONVERT && computed &&
                                 types[depth - 1] >= 2 && types[depth - 1] <= 11 && hint->to != types[depth - 1];
            if (hint == nullptr || (!dynamic && (hint->kind != kHintConvert || hint->from != types[depth - 1])) ||
                hint->to < 2 || hint->to > 11)
                break;
            step = ConversionStep(types[depth - 1], hint->to);
            if (step.run == nullptr)
                break;
            types[depth - 1] = hint->to;
            computed = true;
        } else if (op == OP_NEG && code[at + 3] == 1 && depth >= 1 && types[depth - 1] >= 2 &&
                   types[depth - 1] <= static_cast<std::uint8_t>(TypeId::LREAL)) {
            const NativeHint* hint = HintOf(chunk, u16At(at + 1));
            if (hint == nullptr || hint->kind != kHintNegate || (hint->from != 0 && hint->from != types[depth - 1]))
                break;
            step.run = kFusedNegate[types[depth - 1] - 2];
            computed = true;
        } else if (op == OP_GETIDX && opened != 0 && open[opened - 1].rows && open[opened - 1].row == 0 &&
                   depth == open[opened - 1].depth + 1 &&
                   (types[depth - 1] == static_cast<std::uint8_t>(TypeId::DINT) ||
                    types[depth - 1] == static_cast<std::uint8_t>(TypeId::LINT))) {
            // The row: its index stays in its register.
            open[opened - 1].row = types[depth - 1];
            ++instructions;
            at += length;
            continue;
        } else if (op == OP_GETIDX && opened != 0 && open[opened - 1].rows && open[opened - 1].row != 0 &&
                   depth == open[opened - 1].depth + 2 &&
                   (types[depth - 1] == static_cast<std::uint8_t>(TypeId::DINT) ||
                    types[depth - 1] == static_cast<std::uint8_t>(TypeId::LINT)) &&
                   at + length <= 0xFFFFFFFFu) {
            const Open& container = open[--opened];
            readsElements = true;
            step.run = &FusedRefused;
            step.code = kStepElementOfRow;
            step.type = container.type;
            const auto indexes = static_cast<std::uint8_t>((container.row << 4) | types[depth - 1]);
            step.argument = container.slot | (std::uint64_t{indexes} << 16) | (std::uint64_t{container.type} << 24) |
                            (std::uint64_t{at + length} << 32);
            --depth;
            types[depth - 1] = container.type;
            computed = true;
        } else if (op == OP_GETIDX && opened != 0 && !open[opened - 1].rows && depth == open[opened - 1].depth + 1 &&
                   IsIntegerType(types[depth - 1]) && at + length <= 0xFFFFFFFFu) {
            const Open& container = open[--opened];
            readsElements = true;
            step.run = &FusedRefused;
            step.code = kStepElement;
            step.type = container.type;
            step.argument = container.slot | (std::uint64_t{types[depth - 1]} << 16) |
                            (std::uint64_t{container.type} << 24) | (std::uint64_t{at + length} << 32);
            types[depth - 1] = container.type;
            computed = true;
        } else if (op >= OP_ADD && op <= OP_GREATEREQUAL && code[at + 3] == 2 && depth >= 2) {
            const std::size_t index = FusedOperatorIndex(op);
            std::uint8_t type = types[depth - 1];
            if (index != kFusedOperatorCount &&
                (types[depth - 2] != type || PromoteTypeId(static_cast<TypeId>(type)) != static_cast<TypeId>(type))) {
                // An operator of operands whose types the program learns
                // running, of two numbers known here: both taken to their
                // common type, as the operator takes them.
                type = PromotedOperands(chunk, op, u16At(at + 1), types[depth - 2], type, ends[depth - 2],
                                        ends[depth - 1], whole.ops, run.ops);
                if (type == 0)
                    break;
                types[depth - 2] = type;
                types[depth - 1] = type;
            }
            // Two comparisons' BOOLs have no typed row: the general step
            // computes them.
            if (index == kFusedOperatorCount || type < 2 || type > 11 || types[depth - 2] != type ||
                PromoteTypeId(static_cast<TypeId>(type)) != static_cast<TypeId>(type) ||
                (op >= OP_IOR && op <= OP_RSHIFT && !IsIntegerType(type)))
                break;
            step.run = kFusedBinary[type - 2][index];
            if (type == static_cast<std::uint8_t>(TypeId::LREAL) || type == static_cast<std::uint8_t>(TypeId::LINT)) {
                const bool real = type == static_cast<std::uint8_t>(TypeId::LREAL);
                switch (op) {
                    case OP_ADD: step.code = real ? kStepAddLreal : kStepAddLint; break;
                    case OP_SUB: step.code = real ? kStepSubLreal : kStepSubLint; break;
                    case OP_MUL: step.code = real ? kStepMulLreal : kStepMulLint; break;
                    case OP_LESS: step.code = real ? kStepLessLreal : kStepLessLint; break;
                    case OP_GREATER: step.code = real ? kStepGreaterLreal : kStepGreaterLint; break;
                    case OP_LESSEQUAL: step.code = real ? kStepLessEqualLreal : kStepLessEqualLint; break;
                    case OP_GREATEREQUAL: step.code = real ? kStepGreaterEqualLreal : kStepGreaterEqualLint; break;
                    // Equality of LREAL is that of the stored bytes: left
                    // to the typed function.
                    case OP_EQUAL: step.code = real ? kStepCall : kStepEqualLint; break;
                    case OP_NOTEQUAL: step.code = real ? kStepCall : kStepNotEqualLint; break;
                    case OP_DIV: step.code = real ? kStepCall : kStepDivLint; break;
                    case OP_MOD: step.code = real ? kStepCall : kStepModLint; break;
                    default: break;
                }
                if (step.code != kStepCall && step.code <= kStepLessLint && run.ops.back().code == kStepConstant) {
                    step.argument = run.ops.back().argument;
                    step.code = static_cast<std::uint8_t>(step.code + kConstantOperand);
                    run.ops.pop_back();
                } else if ((step.code == kStepDivLint || step.code == kStepModLint) && !traced &&
                           run.ops.back().code == kStepConstant && run.ops.back().argument != 0) {
                    step.argument = run.ops.back().argument;
                    step.code = step.code == kStepDivLint ? kStepDivLintConstant : kStepModLintConstant;
                    run.ops.pop_back();
                }
            }
            if (type == static_cast<std::uint8_t>(TypeId::DINT)) {
                switch (op) {
                    case OP_ADD: step.code = kStepAddDint; break;
                    case OP_SUB: step.code = kStepSubDint; break;
                    case OP_MUL: step.code = kStepMulDint; break;
                    case OP_LESS: step.code = kStepLessDint; break;
                    case OP_GREATER: step.code = kStepGreaterDint; break;
                    case OP_LESSEQUAL: step.code = kStepLessEqualDint; break;
                    case OP_GREATEREQUAL: step.code = kStepGreaterEqualDint; break;
                    case OP_EQUAL: step.code = kStepEqualDint; break;
                    case OP_NOTEQUAL: step.code = kStepNotEqualDint; break;
                    case OP_DIV: step.code = kStepDivDint; break;
                    case OP_MOD: step.code = kStepModDint; break;
                    default: break;
                }
            }
            --depth;
            types[depth - 1] = op >= OP_LESS ? static_cast<std::uint8_t>(TypeId::BOOL) : type;
            computed = true;
        } else {
            break;
        }
        run.ops.push_back(step);
        ends[depth - 1] = run.ops.size();
        run.depth = std::max<std::uint8_t>(run.depth, static_cast<std::uint8_t>(depth));
        ++instructions;
        at += length;
        if (depth == 1 && computed && opened == 0)
            whole = {run.ops.size(), at, instructions, types[0]};
    }
    if ((depth != 1 || !computed || opened != 0) && whole.ops != 0) {
        run.ops.resize(whole.ops);
        at = whole.at;
        instructions = whole.instructions;
        types[0] = whole.type;
        depth = 1;
        computed = true;
        opened = 0;
    }
    if (depth != 1 || !computed || opened != 0 || instructions < 2)
        return false;
    run.type = types[0];
    run.length = static_cast<std::uint32_t>(at - ip);
    run.instructions = instructions;
    run.end = kEndPush;
    std::size_t fieldLength = 0;
    if (at + 4 <= size && code[at] == OP_SETLOC && code[at + 3] == OP_POP) {
        run.end = kEndStore;
        run.slot = u16At(at + 1);
        run.instructions += 2;
    } else if (const std::int32_t field = fieldOf(at, static_cast<std::uint8_t>(OP_SETPROP), fieldLength);
               field >= 0 && at + fieldLength < size && code[at + fieldLength] == OP_POP) {
        // A field or a captured variable stored into: its register (the
        // store's length is told by the instruction at `at`).
        run.end = kEndStore;
        run.slot = static_cast<std::uint16_t>(field);
        run.instructions += code[at] == OP_SETUPVAL ? 2 : 3;
    } else if (at + 5 <= size && code[at] == OP_JUMPFALSE && run.type == static_cast<std::uint8_t>(TypeId::BOOL)) {
        run.end = kEndJumpFalse;
        run.instructions += 1;
    }
    if (!traced) {
        FindCompactRun(code, ip, run);
        FoldConstants(run);
    }
    return true;
}

template <class LocalTypeOf>
bool TranslateRun(const ByteCode& chunk, std::size_t ip, LocalTypeOf&& localType, FusedRun& run) {
    return TranslateRun(
        chunk, ip, localType, [](std::uint16_t) -> std::uint8_t { return 0; },
        [](std::size_t, std::uint8_t, std::size_t&) -> std::int32_t { return -1; }, run);
}

// Whether the binary operator `op` of function constant `callable` takes
// operands of any type (two numbers of two types computed in their common
// type), as PromotedOperands finds it.
bool PromotingOperator(const ByteCode& chunk, std::uint8_t op, std::uint16_t callable) {
    if (op < OP_ADD || op > OP_GREATEREQUAL)
        return false;
    const NativeHint* hint = HintOf(chunk, callable);
    const std::uint8_t entry = kLaneBinaryEntry[op - OP_ADD];
    return hint != nullptr &&
           ((hint->kind == kHintDynamicBinary && hint->from == entry && entry != 0xFF) ||
            (hint->kind == kHintEquality && entry == 0) || (hint->kind == kHintInequality && entry == 1));
}

// The lane's decoding of every code offset of the chunk.
void DecodeLaneSteps(const ByteCode& chunk, std::vector<LaneStep>& steps) {
    const std::vector<std::uint8_t>& code = chunk.code;
    const std::size_t size = code.size();
    // One step more past the end, which leaves the lane: the loop of plain
    // steps finds the end of the code without a test of its own.
    steps.assign(size + 1, LaneStep{});
    steps[size].lane = kLaneLeave;
    auto u16At = [&](std::size_t at) { return static_cast<std::uint16_t>(code[at] | (code[at + 1] << 8)); };
    auto u32At = [&](std::size_t at) {
        std::uint32_t value;
        std::memcpy(&value, code.data() + at, 4);
        return value;
    };
    for (std::size_t ip = 0; ip < size; ++ip) {
        LaneStep& step = steps[ip];
        step.op = code[ip];
        step.lane = kLaneLeave;
        const std::uint32_t length = kLengths.byOp[step.op];
        if (step.op == OP_CLOSURE) {
            // Its length depends on what it captures: kept as `jump`, the
            // step's own length left 0.
            const std::uint32_t whole = InstructionLength(chunk, ip);
            if (ip + whole <= size) {
                step.lane = OP_CLOSURE;
                step.jump = whole;
            }
            continue;
        }
        if (length == 0 || ip + length > size)
            continue;
        step.length = static_cast<std::uint8_t>(length);
        step.lane = step.op;
        if (length >= 3)
            step.operand = u16At(ip + 1);
        if (length >= 4)
            step.count = code[ip + 3];
        if ((step.op == OP_JUMP || step.op == OP_LOOP || step.op == OP_JUMPFALSE) && length == 5)
            step.jump = u32At(ip + 1);
        const std::size_t next = ip + length;
        if (next < size && code[next] == OP_POP)
            step.after |= kAfterPop;
        if (step.op == OP_JUMPFALSE && length == 5 && next + step.jump < size && code[next + step.jump] == OP_POP)
            step.after |= kAfterTestPopFalse;
        if (step.op == OP_CONST && next + 4 <= size && code[next] >= OP_ADD && code[next] <= OP_GREATEREQUAL &&
            code[next + 3] == 2) {
            step.after |= kAfterBinary;
            step.extra = code[next];
        }
        if (step.op == OP_NULL && next + 4 <= size && (code[next] == OP_EQUAL || code[next] == OP_NOTEQUAL) &&
            code[next + 3] == 2)
            step.after |= kAfterNullTest;
        if (step.op == OP_NULL && next < size && code[next] == OP_RETURN)
            step.after |= kAfterReturn;
        if (step.op == OP_DUP && next + 3 < size && code[next] == OP_CONST && kLengths.byOp[OP_CONST] == 3) {
            std::size_t compare = next + 3;
            if (code[compare] == OP_CONVERT && kLengths.byOp[OP_CONVERT] == 4)
                compare += 4;
            if (compare < size && code[compare] == OP_CMPEQ)
                step.after |= kAfterCase;
        }
        if (step.op == OP_GETLOC) {
            if (next + 3 <= size && code[next] == OP_GETPROP)
                step.after |= kAfterGetProperty;
            if (next + 3 <= size && code[next] == OP_SETPROP)
                step.after |= kAfterSetProperty;
            if (next + 4 <= size && (code[next] == OP_CONVERT || code[next] == OP_CALLVAR) && code[next + 3] == 1) {
                step.after |= kAfterConvert;
                step.extra = u16At(next + 1);
            }
            if (next + 5 <= size && code[next] == OP_JUMPFALSE) {
                step.after |= kAfterTest;
                step.jump = u32At(next + 1);
                const std::size_t on = next + 5;
                const std::size_t away = on + step.jump;
                if (on < size && code[on] == OP_POP)
                    step.after |= kAfterTestPopTrue;
                if (away >= on && away < size && code[away] == OP_POP)
                    step.after |= kAfterTestPopFalse;
            }
        }
        switch (step.op) {
            case OP_POP: step.plain = kPlainPop; break;
            case OP_POPN: step.plain = kPlainPopN; break;
            case OP_JUMP: step.plain = length == 5 ? kPlainJump : kPlainLeave; break;
            case OP_LOOP: step.plain = length == 5 ? kPlainLoopFirst : kPlainLeave; break;
            case OP_JUMPFALSE: step.plain = length == 5 ? kPlainJumpFalse : kPlainLeave; break;
            case OP_SETLOC: step.plain = kPlainSetLocal; break;
            case OP_TRUE:
            case OP_FALSE:
            case OP_NULL: step.plain = kPlainLiteral; break;
            case OP_PREINC:
            case OP_PREDEC:
            case OP_POSTINC:
            case OP_POSTDEC: step.plain = kPlainStep; break;
            case OP_NOT: step.plain = kPlainNot; break;
            case OP_NEG:
            case OP_INEG: step.plain = length == 4 && step.count == 1 ? kPlainConvert : kPlainLeave; break;
            case OP_TOSTR: step.plain = kPlainToText; break;
            case OP_STRCAT: step.plain = length == 3 ? kPlainConcat : kPlainLeave; break;
            case OP_DUP: step.plain = kPlainDup; break;
            case OP_GETIDX:
            case OP_SETIDX: step.plain = kPlainSubscript; break;
            case OP_GETUPVAL: step.plain = kPlainUpvalue; break;
            case OP_GETPROP:
            case OP_SETPROP: step.plain = kPlainProperty; break;
            case OP_SETUPVAL: step.plain = kPlainSetUpvalue; break;
            case OP_CONVERT: step.plain = length == 4 && step.count == 1 ? kPlainConvert : kPlainLeave; break;
            case OP_CALL: step.plain = kPlainCall; break;
            case OP_CALLVAR:
                step.plain = length == 4 && step.count == 1                                    ? kPlainBoundCopy
                             : length == 4 && step.count == 2 && (step.after & kAfterPop) != 0 ? kPlainPush
                                                                                               : kPlainLeave;
                break;
            case OP_RETURN: step.plain = kPlainReturn; break;
            case OP_NEW: step.plain = kPlainNew; break;
            case OP_LIST:
                step.plain = length == 7 && u16At(ip + 3) == 0 && u16At(ip + 5) == 0 ? kPlainEmptyList : kPlainLeave;
                break;
            case OP_ITERNEXT:
                // The turn of a for-in loop whose variable takes the element
                // as it is (no conversion, no text limit): the loop variable
                // its `extra`, the distance to the drop of the BOOL where
                // the loop ends its `jump`.
                if (length == 3 && ip + kForInTurn <= size && code[next] == OP_JUMPFALSE &&
                    kLengths.byOp[OP_JUMPFALSE] == 5 && code[next + 5] == OP_POP && code[next + 6] == OP_SETLOC &&
                    kLengths.byOp[OP_SETLOC] == 3 && code[next + 9] == OP_POP &&
                    chunk.GetLocalStringLimit(u16At(next + 7)) < 0) {
                    const std::size_t exit = next + 5 + u32At(next + 1);
                    if (exit >= next + 5 && exit < size && code[exit] == OP_POP) {
                        step.plain = kPlainForIn;
                        step.extra = u16At(next + 7);
                        step.jump = static_cast<std::uint32_t>(exit - ip);
                    }
                }
                break;
            case OP_GETTHIS:
                step.plain = length != 1 || next + 3 > size ? kPlainThis
                             : code[next] == OP_GETPROP     ? kPlainThisField
                             : code[next] == OP_SETPROP     ? kPlainThisStore
                                                            : kPlainThis;
                break;
            case OP_GETSUPER:
                if (length == 3)
                    step.plain = kPlainSuper;
                break;
            case OP_CMPEQ: step.plain = kPlainCaseEqual; break;
            default:
                // The binary operators of two operands (not OR and AND).
                if (step.op >= OP_ADD && step.op <= OP_GREATEREQUAL && step.op != OP_OR && step.op != OP_AND &&
                    length >= 4 && step.count == 2) {
                    step.plain = length == 4 ? PlainBinaryCode(step.op) : kPlainBinary;
                    if (PromotingOperator(chunk, step.op, step.operand))
                        step.after |= kAfterPromoting;
                }
                break;
        }
        if (step.op == OP_GETUPVAL && length == 3 && next + 4 <= size &&
            (code[next] == OP_GETLOC || code[next] == OP_CONST) && kLengths.byOp[code[next]] == 3 &&
            (code[next + 3] == OP_GETIDX || code[next + 3] == OP_SETIDX) && kLengths.byOp[code[next + 3]] == 1)
            step.after |= kAfterElement;
        if (step.op == OP_GETTHIS && next + 3 <= size && (code[next] == OP_GETPROP || code[next] == OP_SETPROP)) {
            step.after |= kAfterProperty;
            step.extra = u16At(next + 1);
            if (next + 3 < size && code[next + 3] == OP_POP)
                step.after |= kAfterPropertyPop;
        }
    }
}

std::uint16_t ArgumentOfCall(const ByteCode& chunk, std::vector<LaneStep>& steps, std::size_t at);

// Each bound copy of one value (CALLVAR of "identity") among the
// instructions, from the first on, given the argument it makes of a call
// as its `extra` (ArgumentOfCall); each local read that a conversion or a
// bound copy follows given the distance back to the instruction before it
// as its `jump` (see kPlainLocalCopy).
void NoteArgumentCopies(const ByteCode& chunk, std::vector<LaneStep>& steps) {
    std::size_t last = 0;
    for (std::size_t ip = 0; ip + 1 < steps.size();) {
        LaneStep& step = steps[ip];
        const std::size_t length = step.op == OP_CLOSURE ? step.jump : step.length;
        if (length == 0)
            return;
        if (step.op == OP_CALLVAR && step.count == 1) {
            const NativeHint* hint = HintOf(chunk, step.operand);
            if (hint != nullptr && hint->kind == kHintCopy)
                step.extra = ArgumentOfCall(chunk, steps, ip);
        }
        if (step.op == OP_GETLOC && (step.after & kAfterConvert) != 0 && ip > 0 && ip - last <= 0xFFFF)
            step.jump = static_cast<std::uint32_t>(ip - last);
        last = ip;
        ip += length;
    }
}

// Whether the constants `a` and `b` are the same value: one constant, or
// plain scalars of one kind, entry and bits.
bool SameConstant(const ByteCode& chunk, std::uint16_t a, std::uint16_t b) noexcept {
    if (a == b)
        return a < chunk.constants.size();
    if (a >= chunk.constants.size() || b >= chunk.constants.size())
        return false;
    const Object& left = chunk.constants[a];
    const Object& right = chunk.constants[b];
    return IsPlainScalar(&left) && left.Manager() == right.Manager() && left.TypeEntry() == right.TypeEntry() &&
           std::memcmp(left.Storage(), right.Storage(), 16) == 0;
}

// Whether the constants `a` and `b` are texts of the same characters (a
// property's name).
bool SameName(const ByteCode& chunk, std::uint16_t a, std::uint16_t b) noexcept {
    if (a >= chunk.constants.size() || b >= chunk.constants.size())
        return false;
    const Object& left = chunk.constants[a];
    const Object& right = chunk.constants[b];
    if (a == b)
        return true;
    if (!left.IsString() || !right.IsString() || left.GetCount() != right.GetCount())
        return false;
    const void* first = left.GetData();
    const void* second = right.GetData();
    return first != nullptr && second != nullptr && std::memcmp(first, second, left.GetCount()) == 0;
}

// Whether the operator constants `a` and `b` name one native function and
// method entry (a conversion: one function, which its two types choose,
// whatever entry each conversion was given).
bool SameOperator(const ByteCode& chunk, std::uint16_t a, std::uint16_t b, bool conversion) noexcept {
    if (a >= chunk.constants.size() || b >= chunk.constants.size())
        return false;
    const Object& left = chunk.constants[a];
    const Object& right = chunk.constants[b];
    if (left.Manager() != &CallableManager || right.Manager() != &CallableManager)
        return false;
    const auto* first = reinterpret_cast<const CallableObject*>(left.Storage());
    const auto* second = reinterpret_cast<const CallableObject*>(right.Storage());
    const NativeFunction function = CallableObject::GetNativeFunction(*first);
    return function != nullptr && function == CallableObject::GetNativeFunction(*second) &&
           (conversion ||
            CallableObject::GetMethodEntry(*first).Get() == CallableObject::GetMethodEntry(*second).Get());
}

// The instructions from `from` that push two values and change nothing
// else: reads of locals, captured variables, constants, `this`, fields
// and elements, conversions, negations and binary operators (not the
// logical ones), up to the
// first instruction `end` where two values are pushed and `until` follows,
// once `passed` such instructions have been read among the others;
// the instructions counted into `instructions`. False where another
// instruction comes first.
bool TwoValueReads(const std::vector<LaneStep>& steps, std::size_t from, std::uint8_t until, std::size_t& end,
                   std::size_t& instructions, std::size_t passed) noexcept {
    std::size_t depth = 0;
    instructions = 0;
    for (std::size_t at = from; at < steps.size() && instructions <= 64;) {
        const LaneStep& step = steps[at];
        if (depth == 2 && step.op == until && passed-- == 0) {
            end = at;
            return true;
        }
        if (step.length == 0)
            return false;
        switch (step.op) {
            case OP_GETLOC:
            case OP_GETUPVAL:
            case OP_CONST:
            case OP_GETTHIS: ++depth; break;
            case OP_GETPROP:
                if (depth < 1)
                    return false;
                break;
            case OP_CONVERT:
            case OP_PROMOTEINT:
            case OP_NOT:
            case OP_NEG:
            case OP_INEG:
                if (step.length != 4 || step.count != 1 || depth < 1)
                    return false;
                break;
            case OP_GETIDX:
                if (depth < 2)
                    return false;
                --depth;
                break;
            default:
                if (step.op < OP_ADD || step.op > OP_GREATEREQUAL || step.op == OP_OR || step.op == OP_AND ||
                    step.length != 4 || step.count != 2 || depth < 2)
                    return false;
                --depth;
                break;
        }
        at += step.length;
        ++instructions;
    }
    return false;
}

// Whether the `length` bytes of instructions at `a` compute what those at
// `b` compute (both made of the reads TwoValueReads takes).
bool SameReads(const ByteCode& chunk, const std::vector<LaneStep>& steps, std::size_t a, std::size_t b,
               std::size_t length) noexcept {
    for (std::size_t offset = 0; offset < length;) {
        const LaneStep& left = steps[a + offset];
        const LaneStep& right = steps[b + offset];
        if (left.op != right.op || left.length != right.length || left.length == 0)
            return false;
        switch (left.op) {
            case OP_CONST:
                if (!SameConstant(chunk, left.operand, right.operand))
                    return false;
                break;
            case OP_GETLOC:
            case OP_GETUPVAL:
                if (left.operand != right.operand)
                    return false;
                break;
            case OP_GETPROP:
                // The same name, each read given a constant of its own.
                if (!SameName(chunk, left.operand, right.operand))
                    return false;
                break;
            case OP_GETTHIS:
            case OP_GETIDX: break;
            default:
                if (left.count != right.count ||
                    !SameOperator(chunk, left.operand, right.operand, left.op == OP_CONVERT))
                    return false;
                break;
        }
        offset += left.length;
    }
    return true;
}

// Each element step whose container and position are computed again by
// the code that computed them for its read (see StepElementAt) noted on
// the step of that read; whether there is any.
bool NoteElementSteps(const ByteCode& chunk, std::vector<LaneStep>& steps) {
    // The reads a call follows, looked for first (most code has none).
    std::vector<std::size_t> reads;
    for (std::size_t ip = 0; ip + 1 < steps.size();) {
        const LaneStep& step = steps[ip];
        const std::size_t length = step.op == OP_CLOSURE ? step.jump : step.length;
        if (length == 0)
            return false;
        if (step.op == OP_GETIDX && steps[ip + 1].op == OP_CALLVAR)
            reads.push_back(ip);
        ip += length;
    }
    if (reads.empty())
        return false;
    // Where a jump, a loop or a handler may go.
    std::vector<bool> targets(steps.size(), false);
    for (std::size_t ip = 0; ip + 1 < steps.size();) {
        const LaneStep& step = steps[ip];
        const std::size_t length = step.op == OP_CLOSURE ? step.jump : step.length;
        if (length == 5 && (step.op == OP_JUMP || step.op == OP_JUMPFALSE || step.op == OP_JMPEXEC ||
                            step.op == OP_TRY || step.op == OP_LOOP)) {
            const std::uint32_t distance = chunk.ReadU32(ip + 1);
            const std::size_t target = step.op == OP_LOOP ? ip + 5 - distance : ip + 5 + distance;
            if (step.op == OP_LOOP && distance > ip + 5)
                return false;
            if (target < targets.size())
                targets[target] = true;
        }
        ip += length;
    }
    auto copyAt = [&](std::size_t at) {
        if (at + 4 > steps.size() || steps[at].op != OP_CALLVAR || steps[at].length != 4 || steps[at].count != 1)
            return false;
        const NativeHint* hint = HintOf(chunk, steps[at].operand);
        return hint != nullptr && hint->kind == kHintCopy;
    };
    // The instructions before `read` of `length` bytes: no way into them
    // but from their first.
    auto enteredAtFirst = [&](std::size_t read, std::size_t length) {
        if (length > read)
            return false;
        for (std::size_t at = read - length + 1; at <= read; ++at)
            if (targets[at])
                return false;
        return true;
    };
    bool any = false;
    // The prefix form at each read: GETIDX; copy; step; the same reads; SETIDX.
    for (const std::size_t read : reads) {
        const std::size_t copy = read + 1;
        const std::size_t stepAt = copy + 4;
        if (!copyAt(copy) || stepAt + 4 > steps.size() ||
            (steps[stepAt].op != OP_PREINC && steps[stepAt].op != OP_PREDEC) || steps[stepAt].length != 4 ||
            steps[stepAt].count != 1)
            continue;
        const NativeHint* hint = HintOf(chunk, steps[stepAt].operand);
        if (hint == nullptr || (hint->kind != kHintIncrement && hint->kind != kHintDecrement))
            continue;
        std::size_t store = 0;
        std::size_t instructions = 0;
        if (!TwoValueReads(steps, stepAt + 4, OP_SETIDX, store, instructions, 0))
            continue;
        const std::size_t length = store - (stepAt + 4);
        if (!enteredAtFirst(read, length) || !SameReads(chunk, steps, read - length, stepAt + 4, length))
            continue;
        // A statement drops the value at once.
        const bool dropped = store + 1 < steps.size() && steps[store + 1].op == OP_POP;
        any = true;
        LaneStep& noted = steps[read];
        noted.extra = kElementStepNoted;
        noted.jump = static_cast<std::uint32_t>(store + (dropped ? 2 : 1) - read);
        noted.count = static_cast<std::uint8_t>(instructions + (dropped ? 5 : 4));
        noted.operand = static_cast<std::uint16_t>((hint->kind == kHintDecrement ? kElementStepDown : 0) |
                                                   (dropped ? kElementStepDropped : 0) |
                                                   (static_cast<std::uint16_t>(hint->from) << 8));
    }
    // The postfix form: GETIDX; copy; the same reads; the prefix form; POP.
    for (const std::size_t read : reads) {
        const std::size_t copy = read + 1;
        if (!copyAt(copy) || steps[read].jump != 0)
            continue;
        // The second read is the prefix form's; a row's read met before it
        // (`g[y][x]`: GETLOC g; GETLOC y; GETIDX; GETLOC x) is one of the
        // reads.
        std::size_t second = 0;
        std::size_t instructions = 0;
        bool found = false;
        for (std::size_t passed = 0; passed < 4 && !found; ++passed) {
            if (!TwoValueReads(steps, copy + 4, OP_GETIDX, second, instructions, passed))
                break;
            found = steps[second].jump != 0;
        }
        if (!found)
            continue;
        // The prefix form at the second read drops its value: the old one
        // is left.
        const LaneStep& inner = steps[second];
        const std::size_t length = second - (copy + 4);
        const std::size_t end = second + inner.jump;
        if (inner.jump == 0 || (inner.operand & (kElementStepPost | kElementStepDropped)) != kElementStepDropped ||
            !enteredAtFirst(read, length) || !SameReads(chunk, steps, read - length, copy + 4, length) ||
            instructions + 3 + inner.count > 255)
            continue;
        // A statement drops the old value too.
        const bool dropped = end < steps.size() && steps[end].op == OP_POP;
        LaneStep& noted = steps[read];
        noted.extra = kElementStepNoted;
        noted.jump = static_cast<std::uint32_t>(end + (dropped ? 1 : 0) - read);
        noted.count = static_cast<std::uint8_t>(instructions + 2 + inner.count + (dropped ? 1 : 0));
        noted.operand = static_cast<std::uint16_t>((inner.operand & ~kElementStepDropped) | kElementStepPost |
                                                   (dropped ? kElementStepDropped : 0));
    }
    return any;
}

// The fused runs of a chunk, made anew when its code has changed.
FusedRuns* MakeFusedRuns(const ByteCode& chunk) {
    auto made = std::make_shared<FusedRuns>();
    made->chunk = &chunk;
    made->code = chunk.code.data();
    made->size = chunk.code.size();
    made->constants = chunk.constants.data();
    made->constantCount = chunk.constants.size();
    made->at.assign(chunk.code.size(), kNotLooked);
    DecodeLaneSteps(chunk, made->steps);
    NoteArgumentCopies(chunk, made->steps);
    // A place for each switch case of a constant (CaseOfConstant) and for
    // each constant a binary operator takes at once (the loop of plain
    // steps' `constant`).
    std::uint32_t cases = 0;
    std::uint32_t operands = 0;
    for (LaneStep& step : made->steps) {
        if (step.op == OP_DUP && (step.after & kAfterCase) != 0)
            step.jump = ++cases;
        else if (step.op == OP_CONST && (step.after & kAfterBinary) != 0)
            step.jump = ++operands;
    }
    made->cases.assign(cases, KnownCase{});
    made->operands.assign(operands, KnownOperand{});
    // The sites of property instructions made at once where the loop of
    // plain steps may run one (SeenField then needs no test for them).
    for (const LaneStep& step : made->steps) {
        if (step.plain == kPlainProperty || step.plain == kPlainThisField || step.plain == kPlainThisStore) {
            made->MakeFieldSites();
            break;
        }
    }
    made->elementSteps = NoteElementSteps(chunk, made->steps);
    made->entry = made->size == 0 || chunk.parameterCount > 0xFF ? kEntryNone
                  : chunk.parameterTypes.empty()                 ? chunk.parameterCount
                                                                 : chunk.parameterCount | kEntryTyped;
    chunk.fusedRuns = made;
    return made.get();
}
// Every change of a chunk's code or constants drops its runs (the
// emitters, Swap and Clear), so runs found are those of its code as it is;
// the chunk they name tells a copy, which shares the pointer, from its
// original.
[[gnu::always_inline]] inline FusedRuns* FusedRunsOf(const ByteCode& chunk) {
    auto* runs = static_cast<FusedRuns*>(chunk.fusedRuns.get());
    if (runs != nullptr && runs->chunk == &chunk) [[likely]]
        return runs;
    return MakeFusedRuns(chunk);
}

// The hint of the constant a decoded step names, looked up at its first
// use (the constants stay while the decoding does).
[[gnu::always_inline]] inline const NativeHint* HintAt(const ByteCode& chunk, LaneStep& step, std::uint16_t index) {
    if (!step.hintKnown) {
        step.hint = HintOf(chunk, index);
        step.hintKnown = true;
    }
    return step.hint;
}

// The instance an object holds (no reference followed), or null.
inline InstanceObject* LaneInstance(const Object& value) noexcept {
    std::shared_ptr<InstanceObject>* held = PeekInstanceValue(value);
    return held != nullptr ? held->get() : nullptr;
}

// The instance a value of InstanceValueManager holds, as its owner (no
// reference followed).
[[gnu::always_inline]] inline std::shared_ptr<InstanceObject>* LoadShared(const Object& value) noexcept {
    return std::launder(
        reinterpret_cast<std::shared_ptr<InstanceObject>*>(const_cast<unsigned char*>(value.Storage())));
}

// The instance a value of InstanceValueManager holds (no reference
// followed), or null.
[[gnu::always_inline]] inline InstanceObject* LoadInstance(const Object& value) noexcept {
    return LoadShared(value)->get();
}

// Whether the value (no reference followed) is null or an instance.
inline bool NullOrInstance(const Object& value) noexcept {
    return value.Manager() == &EmptyManager || PeekInstanceValue(value) != nullptr;
}

// Whether the value (no reference followed) is null or an instance, told
// by its manager alone.
[[gnu::always_inline]] inline bool HeldByManager(const Object& value) noexcept {
    return value.Manager() == &EmptyManager || value.Manager() == &InstanceValueManager;
}

// What the null literal at `literal` and the comparison after it make of
// a value below them: 1 where they test it for equality with null, 2 for
// inequality (== and != of operands whose types the program learns
// running), 0 where they do anything else. The answer is kept in the
// literal's step (`extra`: 0 not looked at yet, else the answer plus one),
// as the comparison's hint it comes from is looked at once.
[[gnu::noinline]] int LearnNullTest(const ByteCode& chunk, LaneStep& literal) {
    LaneStep& test = (&literal)[1];
    const NativeHint* hint = HintAt(chunk, test, test.operand);
    const std::uint8_t entry = kLaneBinaryEntry[test.op - OP_ADD];
    const int found = hint == nullptr                               ? 0
                      : hint->kind == kHintEquality && entry == 0   ? 1
                      : hint->kind == kHintInequality && entry == 1 ? 2
                                                                    : 0;
    literal.extra = static_cast<std::uint16_t>(found + 1);
    return found;
}
[[gnu::always_inline]] inline int NullTestAt(const ByteCode& chunk, LaneStep& literal) {
    if (literal.op != OP_NULL || (literal.after & kAfterNullTest) == 0)
        return 0;
    if (literal.extra != 0) [[likely]]
        return literal.extra - 1;
    return LearnNullTest(chunk, literal);
}

// The BOOL a null test (NullTestAt) gives of a value that is null or an
// instance, as the comparison computes it: null equals only null.
inline Bits16 NullTestResult(int test, const Object& value) noexcept {
    const bool isNull = value.Manager() == &EmptyManager;
    return BitsOf<std::uint8_t>((test == 1) == isNull ? 1 : 0);
}

// The text of a name constant up to its first zero character, as the
// general step reads a name; false where the constant is no STRING.
inline bool ConstantName(const Object* constant, std::string_view& text) noexcept {
    if (constant == nullptr || !constant->IsString())
        return false;
    const auto* data = static_cast<const char*>(constant->GetData());
    std::size_t length = data != nullptr ? constant->GetCount() : 0;
    if (const void* zero = length != 0 ? std::memchr(data, 0, length) : nullptr)
        length = static_cast<std::size_t>(static_cast<const char*>(zero) - data);
    text = std::string_view(data != nullptr ? data : "", length);
    return true;
}

// Looks up what the class has under the name constant and remembers it
// in the site at `at` (in place of the entry seen longest ago) and among
// the finds the chunk keeps (FusedRuns::learnt), where the next look for
// the class there finds it without the name.
std::int32_t LearnFieldSlot(const ByteCode& chunk, FusedRuns& fused, std::size_t at, LaneFieldSite& site,
                            std::uint16_t name, ClassObject& klass) {
    LaneFieldSite::Seen& entry = site.NextSeen();
    const std::uint64_t identity = klass.Identity();
    FusedRuns::Learnt* place = nullptr;
    if (!fused.learnt.empty()) {
        place = &fused.LearntPlace(identity, at);
        if (place->identity == identity && place->at == at) {
            entry = place->seen;
            return entry.slot;
        }
    }
    entry.identity = identity;
    entry.slot = -1;
    entry.offset = LaneFieldSite::kNoField;
    entry.method = nullptr;
    if (std::string_view nameText;
        ConstantName(name < chunk.constants.size() ? &chunk.constants[name] : nullptr, nameText)) {
        const std::string text(nameText);
        entry.method = ClassObject::FindMethod(klass, text);
        if (entry.method == nullptr)
            entry.slot = klass.FieldSlot(text);
        if (entry.slot >= 0 && static_cast<std::uint64_t>(entry.slot) < LaneFieldSite::kNoField / sizeof(Object))
            entry.offset = static_cast<std::uint32_t>(entry.slot * sizeof(Object));
        else
            entry.slot = -1;
    }
    if (place != nullptr)
        *place = FusedRuns::Learnt{identity, at, entry};
    return entry.slot;
}

// The field slot the property instruction at `at` (its name constant
// `name`) reaches in the instance, or -1 where the general step has to
// look (no class, a name that is no STRING, a method of the name, no such
// field).
[[gnu::always_inline]] inline std::int32_t LaneFieldSlot(const ByteCode& chunk, FusedRuns& fused, std::size_t at,
                                                         std::uint16_t name, InstanceObject& instance) {
    ClassObject* klass = instance.Class().get();
    if (klass == nullptr)
        return -1;
    if (fused.fieldSites.empty())
        fused.MakeFieldSites();
    LaneFieldSite& site = fused.fieldSites[at];
    const std::uint64_t identity = instance.ClassIdentity();
    std::int32_t slot = -1;
    if (site.seen[0].identity == identity)
        slot = site.seen[0].slot;
    else if (site.seen[1].identity == identity)
        slot = site.seen[1].slot;
    else
        slot = LearnFieldSlot(chunk, fused, at, site, name, *klass);
    // Within the instance's fields (told by addresses, without a division).
    const InstanceFields& fields = instance.Fields();
    if (slot < 0 || fields.data() + slot >= fields.data() + fields.size())
        return -1;
    return slot;
}

// The field the property instruction at `at` reaches in the instance
// `holder` holds (no reference followed), where that instruction has seen
// the instance's class already and found a field there; null, with
// nothing learnt, for everything else (LaneFieldSlot then looks). The
// chunk's sites are made with its fused runs (MakeFusedRuns) where it has a
// property instruction.
[[gnu::always_inline]] inline Object* SeenField(const LaneFieldSite& site, const Object& holder) noexcept {
    if (holder.Manager() != &InstanceValueManager)
        return nullptr;
    InstanceObject* instance = LoadInstance(holder);
    if (instance == nullptr)
        return nullptr;
    // (An instance without class has identity 0, which no entry seen
    // holds with a field.)
    const std::uint64_t identity = instance->ClassIdentity();
    const std::uint32_t offset = site.seen[0].identity == identity   ? site.seen[0].offset
                                 : site.seen[1].identity == identity ? site.seen[1].offset
                                                                     : LaneFieldSite::kNoField;
    // Within the instance's fields (kNoField never is), told by addresses.
    InstanceFields& fields = instance->Fields();
    auto* first = reinterpret_cast<unsigned char*>(fields.data());
    if (offset >= static_cast<std::size_t>(reinterpret_cast<unsigned char*>(fields.end()) - first))
        return nullptr;
    // (Fields within which the offset lies are somewhere.)
    Object* field = reinterpret_cast<Object*>(first + offset);
    if (field == nullptr)
        __builtin_unreachable();
    return field;
}
// The site of the property instruction `property`, one of the decoded
// steps from `steps` on: a site is twice a step's size, so that its place
// takes the step's distance from the first doubled.
static_assert(sizeof(LaneFieldSite) == 2 * sizeof(LaneStep));
[[gnu::always_inline]] inline LaneFieldSite& SiteOf(FusedRuns& fused, const LaneStep* steps,
                                                    const LaneStep& property) noexcept {
    const std::ptrdiff_t distance =
        reinterpret_cast<const unsigned char*>(&property) - reinterpret_cast<const unsigned char*>(steps);
    return *reinterpret_cast<LaneFieldSite*>(reinterpret_cast<unsigned char*>(fused.fieldSites.data()) + 2 * distance);
}
[[gnu::always_inline]] inline Object* SeenField(FusedRuns& fused, const LaneStep* steps, const LaneStep& property,
                                                const Object& holder) noexcept {
    return SeenField(SiteOf(fused, steps, property), holder);
}

// A plain scalar read from or stored into a field that SeenField found, as
// LocalField and ThisField do it on their common way: true where it was
// (the field's copy put into `slot`, or the value below the top copied
// into the field); false, with nothing changed, where those take it.
// `kTopOverwritable`: the caller has made the top overwritable already (a
// local's read lets go of what the slot held).
template <bool kTopOverwritable = false>
[[gnu::always_inline]] inline bool PlainScalarField(Object& field, bool store, Object* top) noexcept {
    if (store) {
        const Object* value = Follow(top - 1);
        if (!IsPlainScalar(value) || !OverwritableBeside(&field, value))
            return false;
        PutCopy(field, *value);
        return true;
    }
    if (!IsPlainScalar(&field) || (!kTopOverwritable && !OverwritableBeside(top, &field)))
        return false;
    PutCopy(*top, field);
    return true;
}

// The member of its name the property read at `at` finds in a class its
// site's two entries do not hold (a site that meets the instances of more
// classes), found as the general step finds it (LearnFieldSlot: among the
// finds the code keeps, else by its name) and put into the site: its
// method, null for a field or none.
[[gnu::noinline]] const ClassMethod* LearnSiteMember(const ByteCode& chunk, FusedRuns& fused, std::size_t at,
                                                     LaneFieldSite& site, ClassObject& klass) {
    const std::uint64_t identity = klass.Identity();
    LearnFieldSlot(chunk, fused, at, site, fused.steps[at].operand, klass);
    for (const LaneFieldSite::Seen& entry : site.seen)
        if (entry.identity == identity)
            return entry.method;
    return nullptr;
}

// The method of its name that the property read at `at` finds in the
// instance's class, where the read is called at once (it then waits for
// that call, as in the general step); null for a field or a method read
// otherwise. A class the site has not seen is looked at first.
[[gnu::always_inline]] inline const ClassMethod* LaneWaitingMethod(const ByteCode& chunk, FusedRuns& fused,
                                                                   std::size_t at, InstanceObject& instance) {
    ClassObject* klass = instance.Class().get();
    if (klass == nullptr || fused.fieldSites.empty())
        return nullptr;
    LaneFieldSite& site = fused.fieldSites[at];
    const std::uint64_t identity = instance.ClassIdentity();
    const ClassMethod* method = site.seen[0].identity == identity   ? site.seen[0].method
                                : site.seen[1].identity == identity ? site.seen[1].method
                                                                    : LearnSiteMember(chunk, fused, at, site, *klass);
    if (method == nullptr || method->code == nullptr)
        return nullptr;
    if (site.called == 0)
        site.called = MethodCalledAtOnce(chunk, at) ? 1 : 2;
    return site.called == 1 ? method : nullptr;
}

// The method `super.name` (OP_GETSUPER at `at` of `chunk`, its name
// constant `name`) reads for the instance the frame running `chunk` holds
// as its receiver, where the call that takes it follows at once: the
// method of the name in the base of the class that has `chunk` among its
// methods, the instance's class or the first it derives from (as the
// general step finds it), noted at the instruction by the instance's
// class. Null where the general step is to read it: no such class (the
// frame's super class stands for it), no such method, a method without
// code, a read not called at once.
[[gnu::noinline]] const ClassMethod* PlainSuperMethod(const ByteCode& chunk, FusedRuns& fused, std::size_t at,
                                                      std::uint16_t name, InstanceObject& instance) {
    ClassObject* const klass = instance.Class().get();
    if (klass == nullptr)
        return nullptr;
    if (fused.fieldSites.empty())
        fused.MakeFieldSites();
    LaneFieldSite& site = fused.fieldSites[at];
    const std::uint64_t identity = klass->Identity();
    const ClassMethod* method = site.seen[0].identity == identity   ? site.seen[0].method
                                : site.seen[1].identity == identity ? site.seen[1].method
                                                                    : nullptr;
    if (method == nullptr && site.seen[0].identity != identity && site.seen[1].identity != identity) {
        ClassObject* base = nullptr;
        bool defined = false;
        for (ClassObject* owner = klass; owner != nullptr && !defined; owner = owner->Base().get()) {
            for (const ClassMethod& own : owner->Methods()) {
                if (own.code != nullptr && own.code.get() == &chunk) {
                    base = owner->Base().get();
                    defined = true;
                    break;
                }
            }
        }
        std::string_view text;
        if (!defined || base == nullptr ||
            !ConstantName(name < chunk.constants.size() ? &chunk.constants[name] : nullptr, text))
            return nullptr;
        method = ClassObject::FindMethod(*base, std::string(text));
        site.NextSeen() = LaneFieldSite::Seen{identity, -1, LaneFieldSite::kNoField, method};
    }
    if (method == nullptr || method->code == nullptr)
        return nullptr;
    if (site.called == 0)
        site.called = MethodCalledAtOnce(chunk, at) ? 1 : 2;
    return site.called == 1 ? method : nullptr;
}

// Whether a field's value is read as a copy by the property instructions
// (a plain scalar, null or an instance; a container or text is read
// through a reference, which the general step makes).
[[gnu::always_inline]] inline bool LaneCopiedField(const Object& field) noexcept {
    const StorageManager manager = field.Manager();
    return IsPlainScalar(&field) || manager == &EmptyManager || PeekInstanceValue(field) != nullptr;
}

// Whether a field's value is read through a reference to the field by the
// property instructions: a list, map, DICT, struct, array or text held by
// the field itself.
inline bool LaneReferencedField(const Object& field) noexcept {
    // A STRING the field holds itself is told by its manager alone.
    if (field.Manager() == &StringManager)
        return true;
    if (IsReference(&field) || LaneCopiedField(field))
        return false;
    // A closure, bound method or class is none of them (told without
    // asking its manager).
    const StorageManager manager = field.Manager();
    if (manager == &ClosureValueManager || manager == &BoundMethodValueManager || manager == &ClassValueManager)
        return false;
    // A struct that holds its record, and an owned array, are read through
    // a reference too; any other value as the general step reads it.
    if (manager == &StructManager)
        return LoadPointer(&field) != nullptr;
    if (kOwnedVectors.ElementOf(manager) != 0 || manager == &OwnedStructArrayManager)
        return true;
    return ScriptDetail::IsReadThroughReference(field);
}

// A copy of `value` put over `target`, which owns something: an instance
// or bound method without type entry that another owner keeps is let go of
// in place first; anything else through a temporary, the copy taken before
// what the target holds (which may hold the value itself, as the last owner
// of an instance may) is let go.
[[gnu::noinline]] void CopyOverHeld(Object& target, const Object& value) {
    if (LetGoInLine(target)) {
        LaneAssign(target, value);
        return;
    }
    Object copy(value);
    target = std::move(copy);
}

// A closure field's copy put into a stack slot (the value there released):
// one more owner of its record, in line where the slot owns nothing.
[[gnu::noinline]] bool ReadClosureField(Object& slot, const Object& field) {
    if (Overwritable(&slot)) {
        PutSharedCopy<ClosureRecord>(slot, field);
        if (slot.TypeEntry() != field.TypeEntry())
            Object::ReplaceTypeEntry(slot, field.TypeEntry());
        return true;
    }
    CopyOverHeld(slot, field);
    return true;
}

// The copy of a field put into a stack slot (the value there released):
// false, with nothing changed, for a field the general step reads
// otherwise. A closure is copied too (its copy shares the record).
[[gnu::always_inline]] inline bool LaneReadField(Object& slot, const Object& field) {
    if (IsPlainScalar(&field) && Overwritable(&slot)) {
        PutCopy(slot, field);
        return true;
    }
    if (!LaneCopiedField(field)) {
        if (field.Manager() == &ClosureValueManager)
            return ReadClosureField(slot, field);
        // A function of the module: its copy, as the general step reads a
        // function value (what a stale slot holds let go of first).
        if (field.Manager() != &CallableManager)
            return false;
        LaneAssign(slot, field);
        return true;
    }
    if (Overwritable(&slot)) {
        LaneAssign(slot, field);
        return true;
    }
    CopyOverHeld(slot, field);
    return true;
}

// A copy of null or of an instance (no reference followed) put into the
// overwritable target, type entry included, in line: false, nothing done,
// for every other value.
[[gnu::always_inline]] inline bool PutNullOrInstance(Object& target, const Object& source) noexcept {
    if (source.Manager() == &EmptyManager) {
        std::memcpy(target.Storage(), source.Storage(), 16);
        target.SetManager(&EmptyManager);
    } else if (PeekInstanceValue(source) != nullptr) {
        PutSharedCopy<InstanceObject>(target, source);
    } else {
        return false;
    }
    if (target.TypeEntry() != source.TypeEntry())
        Object::ReplaceTypeEntry(target, source.TypeEntry());
    return true;
}

// A value (followed) stored into a field as the general step stores it:
// false, with nothing changed, for values it stores otherwise. `kLetGoHere`:
// an instance in the field that another owner keeps is let go of here, not
// in CopyOverHeld.
template <bool kLetGoHere = false>
[[gnu::always_inline]] inline bool LaneStoreField(Object& field, const Object& value) {
    if (IsPlainScalar(&value) && OverwritableBeside(&field, &value)) {
        PutCopy(field, value);
        return true;
    }
    // A short STRING over a value that owns nothing (a short STRING too):
    // its copy, type entry included, as the general step copies it (a long
    // one's, which allocates, is left to that step).
    if (ShortText(&value) && &value != &field && (Overwritable(&field) || ShortText(&field))) {
        PutShortText(field, value);
        return true;
    }
    if (!LaneCopiedField(value) || !LaneCopiedField(field) || &field == &value)
        return false;
    if (Overwritable(&field) || (kLetGoHere && LetGoInLine(field))) {
        if (!kLetGoHere || !PutNullOrInstance(field, value))
            LaneAssign(field, value);
        return true;
    }
    CopyOverHeld(field, value);
    return true;
}

// The state a chain of fused runs works on: the interpreter's, copied in
// and out.
struct FusedChain {
    Object* values;
    std::size_t base;
    std::size_t top;
    std::size_t& reach;  // the interpreter's mark of written slots, raised as it writes
    std::size_t capacity;
    const std::uint8_t* code;
    std::size_t size;
    std::size_t ip;
    std::int64_t budget;
    bool limited;  // an instruction limit is set
    // The frame, where a loop trace may hold fields of its receiver or its
    // captured variables.
    const Interpreter::CallFrame* frame = nullptr;
};

// A run's result (its first 8 bytes in `value`) stored into the local its
// end names (kEndStore), one of the frame's slots from `frame` to `top`, as
// SETLOC stores a plain scalar into a local that owns nothing: false, with
// nothing changed, where the local is none such.
[[gnu::always_inline]] inline bool StoreRunResult(const FusedRun& run, Object* const frame, const Object* top,
                                                  std::uint64_t value) noexcept {
    Object* const slot = frame + run.slot;
    if (slot >= top)
        return false;
    Object* to = Follow(slot);
    if (IsReference(to) || !Overwritable(to))
        return false;
    if (to->TypeEntry() != nullptr)
        Object::ReplaceTypeEntry(*to, nullptr);
    // Two 8-byte stores: the next read of the local is an 8-byte load that
    // they forward to.
    std::memcpy(to->Storage(), &value, 8);
    std::memset(to->Storage() + 8, 0, 8);
    to->SetManager(kScalars.byType[run.type]);
    return true;
}

// The local a run that ends by stepping it (kEndStep: `i++`) steps, over
// the frame's slots from `frame` to `top`: false, with nothing changed,
// where it holds no number of the run's type.
[[gnu::always_inline]] inline bool StepRunLocal(const FusedRun& run, Object* const frame, const Object* top) noexcept {
    Object* target = frame + run.slot;
    if (target >= top)
        return false;
    if (IsReference(target)) {
        if (target->TypeEntry() != nullptr)
            return false;
        target = Follow(target);
    }
    if (target->Manager() != kScalars.byType[run.type])
        return false;
    // (The usual counts in line.)
    if (run.type == static_cast<std::uint8_t>(TypeId::LINT))
        Step<std::int64_t>(target, run.up);
    else if (run.type == static_cast<std::uint8_t>(TypeId::DINT))
        Step<std::int32_t>(target, run.up);
    else
        StepInPlace(target, run.type, run.up);
    return true;
}

// Executes a fused run that begins at `ip`, the stack's mark of written
// slots raised for it already, over the frame's slots from `frame` to
// `top`: true, with the top, the budget `budget` and the next instruction
// updated, when all of it ran.
[[gnu::always_inline]] inline bool RunFusedSteps(const FusedRun& run, Object* const frame,
                                                 const std::uint8_t* const code, const std::size_t codeSize,
                                                 Object*& top, std::size_t& ip, std::int64_t& budget) {
    Object* stackTop = top;
    std::int64_t left = budget - static_cast<std::int64_t>(run.instructions);
    const std::size_t after = ip + run.length;
    if (run.end == kEndStep) {
        if (!StepRunLocal(run, frame, stackTop))
            return false;
        ip = after;
        budget = left;
        return true;
    }
    std::uint64_t registers[kMaxRegisters];
    if (!ExecuteSteps(run, frame, static_cast<std::size_t>(stackTop - frame), registers))
        return false;
    switch (run.end) {
        case kEndStore:
            if (!StoreRunResult(run, frame, stackTop, registers[0]))
                return false;
            ip = after + 4;
            break;
        case kEndJumpFalse: {
            std::size_t target = after + 5;
            if (registers[0] == 0) {
                std::uint32_t distance;
                std::memcpy(&distance, code + after + 1, 4);
                target += distance;
            }
            if (target < codeSize && code[target] == OP_POP) {
                --left;
                ++target;
            } else {
                Bits16 result;
                std::memcpy(result.bytes, registers, 8);
                PutScalarBytes(*stackTop, static_cast<std::uint8_t>(TypeId::BOOL), result);
                ++stackTop;
            }
            ip = target;
            break;
        }
        default: {
            Bits16 result;
            std::memcpy(result.bytes, registers, 8);
            PutScalarBytes(*stackTop, run.type, result);
            ++stackTop;
            ip = after;
            break;
        }
    }
    top = stackTop;
    budget = left;
    return true;
}

// The result of the in-line operator `code` (InlineBinaryCode, or a
// division by a constant other than zero) on two registers; kStepConstant
// gives the first.
[[gnu::always_inline]] inline std::uint64_t CompactBinary(std::uint8_t code, std::uint64_t l,
                                                          std::uint64_t r) noexcept {
#define QV_COMPACT_CASE(name) \
    case name: return InlineBinary<name>(l, r);
    switch (code) {
        QV_COMPACT_CASE(kStepAddLreal)
        QV_COMPACT_CASE(kStepSubLreal)
        QV_COMPACT_CASE(kStepMulLreal)
        QV_COMPACT_CASE(kStepLessLreal)
        QV_COMPACT_CASE(kStepAddLint)
        QV_COMPACT_CASE(kStepSubLint)
        QV_COMPACT_CASE(kStepMulLint)
        QV_COMPACT_CASE(kStepLessLint)
        QV_COMPACT_CASE(kStepGreaterLreal)
        QV_COMPACT_CASE(kStepLessEqualLreal)
        QV_COMPACT_CASE(kStepGreaterEqualLreal)
        QV_COMPACT_CASE(kStepGreaterLint)
        QV_COMPACT_CASE(kStepLessEqualLint)
        QV_COMPACT_CASE(kStepGreaterEqualLint)
        QV_COMPACT_CASE(kStepEqualLint)
        QV_COMPACT_CASE(kStepNotEqualLint)
        QV_COMPACT_CASE(kStepAddDint)
        QV_COMPACT_CASE(kStepSubDint)
        QV_COMPACT_CASE(kStepMulDint)
        QV_COMPACT_CASE(kStepLessDint)
        QV_COMPACT_CASE(kStepGreaterDint)
        QV_COMPACT_CASE(kStepLessEqualDint)
        QV_COMPACT_CASE(kStepGreaterEqualDint)
        QV_COMPACT_CASE(kStepEqualDint)
        QV_COMPACT_CASE(kStepNotEqualDint)
        // (The divisor a constant other than zero: see FindCompactRun.)
        case kStepDivLint: return CompactQuotient<OP_DIV>(l, r);
        case kStepModLint: return CompactQuotient<OP_MOD>(l, r);
        // A run of constants alone (FoldConstants).
        case kStepConstant: return l;
        default: __builtin_unreachable();
    }
#undef QV_COMPACT_CASE
}

// An operand of a compact run into `value`: its constant, or the first 8
// bytes of the local it loads (a plain reference followed), checked as the
// run's load checks it; false where that refuses. (kLint: an operand of a
// run of the shapes of LINT operands, a LINT local that is not widened.)
template <bool kLint = false>
[[gnu::always_inline]] inline bool CompactOperand(const FusedRun::Operand& operand, const Object* frame,
                                                  const Object* top, std::uint64_t& value) noexcept {
    if (operand.type == 0) {
        value = operand.constant;
        return true;
    }
    const Object* local = frame + operand.slot;
    if (local >= top)
        return false;
    if (IsReference(local)) {
        if (local->TypeEntry() != nullptr)
            return false;
        local = static_cast<const Object*>(LoadPointer(local));
    }
    if (local->Manager() != kScalars.byType[kLint ? static_cast<int>(TypeId::LINT) : operand.type])
        return false;
    std::memcpy(&value, local->Storage(), 8);
    if (!kLint && operand.widen)
        value = static_cast<std::uint64_t>(static_cast<std::int64_t>(FromRaw<std::int32_t>(value)));
    return true;
}

// Both operands of a compact run (CompactOperand).
template <bool kLint = false>
[[gnu::always_inline]] inline bool CompactOperands(const FusedRun& run, const Object* frame, const Object* top,
                                                   std::uint64_t& left, std::uint64_t& right) noexcept {
    return CompactOperand<kLint>(run.operands[0], frame, top, left) &&
           CompactOperand<kLint>(run.operands[1], frame, top, right);
}

// A compact run of the shape kShapeLintTest, as CompactRun executes it.
[[gnu::always_inline]] inline bool LintTestRun(const FusedRun& run, const Object* frame, const Object* top,
                                               LaneStep*& step, LaneStep* const steps, std::int64_t& budget) noexcept {
    std::uint64_t left;
    std::uint64_t right;
    if (!CompactOperands<true>(run, frame, top, left, right))
        return false;
    const auto l = static_cast<std::int64_t>(left);
    const auto r = static_cast<std::int64_t>(right);
    const unsigned outcome = static_cast<unsigned>((l > r) - (l < r) + 1);
    step = steps + run.wayOn[(run.outcomes >> outcome) & 1];
    budget -= run.instructions + 1;
    return true;
}

// A compact run's value (its first 8 bytes) stored or pushed as its end
// says (kEndStore, kEndPush), the step and the budget moved on past it;
// false, with nothing changed, where the store refuses.
[[gnu::always_inline]] inline bool PutRunValue(const FusedRun& run, Object* const frame, Object*& top, LaneStep*& step,
                                               std::int64_t& budget, std::uint64_t value) noexcept {
    if (run.end == kEndStore) {
        if (!StoreRunResult(run, frame, top, value))
            return false;
        step += run.length + 4;
    } else {
        Bits16 result;
        std::memcpy(result.bytes, &value, 8);
        PutScalarBytes(*top, run.type, result);
        ++top;
        step += run.length;
    }
    budget -= run.instructions;
    return true;
}

// A compact run of the shape kShapeLintSum, as CompactRun executes it.
[[gnu::always_inline]] inline bool LintSumRun(const FusedRun& run, Object* const frame, Object*& top, LaneStep*& step,
                                              std::int64_t& budget) noexcept {
    std::uint64_t left;
    std::uint64_t right;
    if (!CompactOperands<true>(run, frame, top, left, right))
        return false;
    return PutRunValue(run, frame, top, step, budget, run.compact == kStepSubLint ? left - right : left + right);
}

// Executes a run that FindCompactRun found compact, as RunFusedSteps
// executes its steps, over the frame's slots from `frame` to `top` (where
// the run's end pushes, the slot at the top may be written): true, with the
// top, the budget and the next step (`step`, the run's first, among the
// chunk's `steps`) updated, when it ran; false, with nothing changed, where
// a check refuses (RunFusedSteps then refuses too).
[[gnu::always_inline]] inline bool CompactRun(const FusedRun& run, Object* const frame, Object*& top, LaneStep*& step,
                                              LaneStep* const steps, std::int64_t& budget) noexcept {
    std::uint64_t left;
    std::uint64_t right;
    if (!CompactOperands(run, frame, top, left, right))
        return false;
    std::uint64_t value = CompactBinary(run.compact, left, right);
    if (run.narrow)
        value &= 0xffffffffull;
    switch (run.end) {
        case kEndJumpFalse:
            step = steps + run.wayOn[value != 0 ? 1 : 0];
            budget -= run.instructions + 1;
            return true;
        case kEndStore:
        case kEndPush: return PutRunValue(run, frame, top, step, budget, value);
        default: return false;
    }
}

// Executes a fused run that begins at chain.ip: true, with the stack, the
// budget and the next instruction updated, when all of it ran.
[[gnu::always_inline]] inline bool RunFused(const FusedRun& run, FusedChain& chain) {
    if (!RaiseReach(chain.reach, chain.capacity, chain.top + run.depth + 1))
        return false;
    Object* top = chain.values + chain.top;
    if (!RunFusedSteps(run, chain.values + chain.base, chain.code, chain.size, top, chain.ip, chain.budget))
        return false;
    chain.top = static_cast<std::size_t>(top - chain.values);
    return true;
}

// --- function bodies as plans ------------------------------------------------------------

// Whether the run of the step is one local, widened or not, an operator
// with a constant, narrowed or not (as FindCompactRun describes it: an
// operator with a constant form, into which the translation folds a
// constant right operand); the step then describes it.
bool DescribeLocalConstant(BodyStep& step) {
    const FusedRun& run = step.run;
    const FusedRun::Operand& local = run.operands[0];
    if (run.binary == kNoCompact || run.binary > kStepLessLint || local.type == 0 || run.operands[1].type != 0)
        return false;
    step.op = static_cast<std::uint8_t>(run.binary + kConstantOperand);
    step.constant = run.operands[1].constant;
    step.widen = local.widen;
    step.narrow = run.narrow;
    step.operand = local.slot;
    step.type = local.type;
    return true;
}

// The value of a kBodyLocalConstant step from its local's first 8 storage
// bytes, as the fused run computes it.
[[gnu::always_inline]] inline std::uint64_t LocalConstantValue(const BodyStep& step, std::uint64_t value) noexcept {
    if (step.widen)
        value = static_cast<std::uint64_t>(static_cast<std::int64_t>(FromRaw<std::int32_t>(value)));
    const std::uint64_t constant = step.constant;
    switch (step.op) {
        case kStepAddLrealConstant: value = InlineBinary<kStepAddLreal>(value, constant); break;
        case kStepSubLrealConstant: value = InlineBinary<kStepSubLreal>(value, constant); break;
        case kStepMulLrealConstant: value = InlineBinary<kStepMulLreal>(value, constant); break;
        case kStepLessLrealConstant: value = InlineBinary<kStepLessLreal>(value, constant); break;
        case kStepAddLintConstant: value = InlineBinary<kStepAddLint>(value, constant); break;
        case kStepSubLintConstant: value = InlineBinary<kStepSubLint>(value, constant); break;
        case kStepMulLintConstant: value = InlineBinary<kStepMulLint>(value, constant); break;
        default: value = InlineBinary<kStepLessLint>(value, constant); break;
    }
    if (step.narrow)
        value &= 0xffffffffull;
    return value;
}

// The local a kBodyLocalConstant step reads (a reference followed), when it
// holds the type the step assumes; null otherwise.
[[gnu::always_inline]] inline const Object* LocalConstantSource(const BodyStep& step, const Object* values,
                                                                std::size_t base, std::size_t top) noexcept {
    const std::size_t slot = base + step.operand;
    if (slot >= top)
        return nullptr;
    const Object* local = &values[slot];
    if (IsReference(local)) {
        if (local->TypeEntry() != nullptr)
            return nullptr;
        local = static_cast<const Object*>(LoadPointer(local));
    }
    return local->Manager() == kScalars.byType[step.type] ? local : nullptr;
}

// A value of a pure evaluation (see EvaluatePure).
struct PureValue {
    std::uint64_t raw;  // the first 8 storage bytes (the rest are zero)
    std::uint8_t type;  // 0: not a plain scalar
};

// The value a pure evaluation holds for `value` (no reference followed):
// false where it cannot hold it (no plain scalar, a type entry, storage
// past the first 8 bytes).
[[gnu::always_inline]] inline bool PureValueOf(const Object& value, PureValue& into) noexcept {
    std::uint64_t bytes[2];
    std::memcpy(bytes, value.Storage(), 16);
    into = PureValue{bytes[0], ScalarType(&value)};
    return into.type != 0 && value.TypeEntry() == nullptr && bytes[1] == 0;
}

// The plan of a function body, with the types the locals (the callee and
// its arguments) hold now; false where the body holds anything a step does
// not stand for.
[[gnu::noinline]] bool TranslateBody(const ByteCode& chunk, const Object* locals, std::size_t localCount,
                                     BodyPlan& plan) {
    const std::uint8_t* const code = chunk.code.data();
    const std::size_t size = chunk.code.size();
    if (size == 0 || size > (std::size_t{1} << 20))
        return false;
    plan.at.assign(size, -1);
    plan.steps.clear();
    std::vector<std::size_t> pending{0};
    auto u16At = [&](std::size_t at) { return static_cast<std::uint16_t>(code[at] | (code[at + 1] << 8)); };
    auto u32At = [&](std::size_t at) {
        std::uint32_t value;
        std::memcpy(&value, code + at, 4);
        return value;
    };
    while (!pending.empty()) {
        std::size_t ip = pending.back();
        pending.pop_back();
        while (ip < size && plan.at[ip] < 0) {
            if (plan.steps.size() >= 256)
                return false;
            const std::uint8_t op = code[ip];
            const std::uint32_t length = kLengths.byOp[op];
            if (length == 0 || ip + length > size)
                return false;
            BodyStep step;
            step.op = op;
            step.length = length;
            std::size_t next = ip + length;
            std::size_t other = SIZE_MAX;  // the second way of a condition
            bool ends = false;
            // A local and a constant pushed, or tested and the test jumped
            // on, as one step; every other run as its instructions.
            if ((op == OP_GETLOC || op == OP_CONST) &&
                TranslateRun(
                    chunk, ip, [&](std::uint16_t slot) { return LocalType(locals, localCount, slot); }, step.run) &&
                (step.run.end == kEndPush || step.run.end == kEndJumpFalse) && DescribeLocalConstant(step)) {
                step.code = kBodyLocalConstant;
                next = ip + step.run.length;
                if (step.run.end == kEndJumpFalse) {
                    const std::size_t after = next;
                    next = after + 5;
                    other = next + u32At(after + 1);
                    step.ways[1] = next;
                    step.ways[0] = other;
                    if (next < size && code[next] == OP_POP) {
                        ++next;
                        step.pops[1] = true;
                    }
                    if (other < size && code[other] == OP_POP) {
                        ++other;
                        step.pops[0] = true;
                    }
                }
            } else {
                step.run = FusedRun{};
                switch (op) {
                    case OP_GETLOC: {
                        step.code = kBodyGetLocal;
                        step.operand = u16At(ip + 1);
                        // A copy of the local taken at once.
                        const std::size_t after = ip + 3;
                        if (after + 4 <= size && (code[after] == OP_CONVERT || code[after] == OP_CALLVAR) &&
                            code[after + 3] == 1) {
                            const NativeHint* hint = HintOf(chunk, u16At(after + 1));
                            if (hint != nullptr && hint->kind == kHintCopy) {
                                step.code = kBodyCopyLocal;
                                step.length = 7;
                                next = ip + 7;
                            }
                        }
                        break;
                    }
                    case OP_CONVERT:
                    case OP_CALLVAR: {
                        const NativeHint* hint = HintOf(chunk, u16At(ip + 1));
                        if (code[ip + 3] != 1 || hint == nullptr ||
                            (hint->kind != kHintCopy && (hint->kind != kHintConvert || hint->from < 2 ||
                                                         hint->from > 11 || hint->to < 2 || hint->to > 11)))
                            return false;
                        step.code = kBodyConvert;
                        step.widen = hint->kind == kHintConvert;  // a conversion, not a copy
                        step.type = hint->from;
                        step.op = hint->to;
                        break;
                    }
                    case OP_CONST: {
                        const std::uint16_t index = u16At(ip + 1);
                        const Object* constant = index < chunk.constants.size() ? &chunk.constants[index] : nullptr;
                        PureValue value;
                        if (constant == nullptr || !PureValueOf(*constant, value))
                            return false;
                        step.code = kBodyConstant;
                        step.operand = index;
                        step.type = value.type;
                        step.constant = value.raw;
                        break;
                    }
                    case OP_GETUPVAL:
                        if (!OnlyCalled(chunk, ip))
                            return false;
                        step.code = kBodyCallee;
                        step.upvalue = u16At(ip + 1);
                        break;
                    case OP_CALL:
                        // (Of the function itself, as a pure evaluation
                        // takes it: one argument per parameter.)
                        if (code[ip + 3] != chunk.parameterCount)
                            return false;
                        step.code = kBodyCall;
                        step.operand = code[ip + 3];
                        break;
                    case OP_ADD:
                    case OP_MUL:
                    case OP_SUB:
                    case OP_DIV:
                    case OP_MOD:
                    case OP_LESS:
                    case OP_EQUAL:
                    case OP_GREATER:
                    case OP_NOTEQUAL:
                    case OP_LESSEQUAL:
                    case OP_GREATEREQUAL:
                        if (code[ip + 3] != 2)
                            return false;
                        step.code = kBodyBinary;
                        break;
                    case OP_RETURN:
                        step.code = kBodyReturn;
                        ends = true;
                        break;
                    case OP_JUMP:
                        step.code = kBodyJump;
                        next += u32At(ip + 1);
                        break;
                    case OP_JUMPFALSE:
                        step.code = kBodyJumpFalse;
                        other = next + u32At(ip + 1);
                        step.ways[1] = next;
                        step.ways[0] = other;
                        break;
                    case OP_POP: step.code = kBodyPop; break;
                    default: return false;
                }
            }
            // GETUPVAL; one argument pushed by a local and a constant; CALL 1
            // (of a function of one parameter: see kBodyCall).
            if (step.code == kBodyCallee && chunk.parameterCount == 1 && ip + 3 < size &&
                (code[ip + 3] == OP_GETLOC || code[ip + 3] == OP_CONST)) {
                BodyStep argument;
                if (TranslateRun(
                        chunk, ip + 3, [&](std::uint16_t slot) { return LocalType(locals, localCount, slot); },
                        argument.run) &&
                    argument.run.end == kEndPush && DescribeLocalConstant(argument)) {
                    const std::size_t at = ip + 3 + argument.run.length;
                    if (at + 4 <= size && code[at] == OP_CALL && code[at + 3] == 1) {
                        argument.code = kBodyCallOne;
                        argument.upvalue = step.upvalue;
                        argument.length = 4;
                        step = std::move(argument);
                        next = at + 4;
                    }
                }
            }
            plan.at[ip] = static_cast<std::int32_t>(plan.steps.size());
            plan.steps.push_back(std::move(step));
            if (other != SIZE_MAX)
                pending.push_back(other);
            if (ends)
                break;
            ip = next;
        }
        if (ip >= size)
            return false;  // a way that runs off the end of the code
    }
    plan.slotsPerCall = 1 + chunk.parameterCount + size + 2 * kMaxRegisters;
    plan.pureMisses = 0;
    return true;
}

// --- pure function bodies evaluated in registers ------------------------------------------
//
// A plan's steps only read the parameters and constants, compute, test,
// call and return (see TranslateBody); where every call is of the function
// itself, the plan is pure: a call of it changes nothing but
// the value stack and the frames, and gives a value that depends on its
// arguments alone. Such a call is evaluated in registers, recursing in C++
// instead of through the interpreter's frames; the value lands where the
// return would put it, the instruction count is that of every instruction
// the calls stand for (a body without a loop never meets the instruction
// limit). Where anything would not go as in the plan -- another type, a
// zero divisor, the frame limit, a value the plan does not return -- the
// evaluation is dropped, nothing having changed, and the call runs through
// its plan, which then gives the same values and failures as ever.

constexpr std::size_t kPureSlots = 16;     // locals and stack of one call
constexpr std::size_t kMaxPureDepth = 96;  // calls in C++ recursion

struct PureCall {
    const BodyPlan* plan;
    const std::uint8_t* code;
    const std::vector<std::uint8_t>* parameterTypes;  // the function's declared types (0: any)
    std::int64_t budget;
    std::size_t callsLeft;  // frames the plan would still find free
};

template <class T>
[[gnu::always_inline]] inline bool PureBinaryOf(std::uint8_t op, PureValue& left, const PureValue& right) noexcept {
    T value{};
    bool truth = false;
    switch (Binary<T>(op, FromRaw<T>(left.raw), FromRaw<T>(right.raw), value, truth)) {
        case Outcome::Value: left.raw = ToRaw(value); return true;
        case Outcome::Truth:
            left.raw = truth ? 1 : 0;
            left.type = static_cast<std::uint8_t>(TypeId::BOOL);
            return true;
        default: return false;
    }
}

// ExecuteBinary on registers.
inline bool PureBinary(std::uint8_t op, PureValue& left, const PureValue& right) noexcept {
    if (left.type < 2 || left.type != right.type)
        return false;
    switch (static_cast<TypeId>(left.type)) {
        case TypeId::SINT: return PureBinaryOf<std::int8_t>(op, left, right);
        case TypeId::INT: return PureBinaryOf<std::int16_t>(op, left, right);
        case TypeId::DINT: return PureBinaryOf<std::int32_t>(op, left, right);
        case TypeId::LINT: return PureBinaryOf<std::int64_t>(op, left, right);
        case TypeId::USINT: return PureBinaryOf<std::uint8_t>(op, left, right);
        case TypeId::UINT: return PureBinaryOf<std::uint16_t>(op, left, right);
        case TypeId::UDINT: return PureBinaryOf<std::uint32_t>(op, left, right);
        case TypeId::ULINT: return PureBinaryOf<std::uint64_t>(op, left, right);
        case TypeId::REAL: return PureBinaryOf<float>(op, left, right);
        case TypeId::LREAL: return PureBinaryOf<double>(op, left, right);
        default: return false;
    }
}

// Evaluates one call: `slots` holds the callee (no scalar) and the
// arguments; false where the evaluation must be dropped.
[[gnu::noinline]] bool EvaluatePure(PureCall& call, PureValue* slots, std::size_t used, PureValue& result) {
    const BodyPlan& plan = *call.plan;
    const std::uint8_t* const code = call.code;
    std::size_t sp = used;
    std::size_t ip = 0;
    for (;;) {
        const std::int32_t index = plan.at[ip];
        if (index < 0)
            return false;
        const BodyStep& step = plan.steps[static_cast<std::size_t>(index)];
        if (sp + 2 >= kPureSlots)
            return false;
        switch (step.code) {
            case kBodyLocalConstant: {
                if (step.operand >= sp || slots[step.operand].type != step.type)
                    return false;
                const PureValue& local = slots[step.operand];
                const std::uint64_t value = LocalConstantValue(step, local.raw);
                const FusedRun& run = step.run;
                call.budget -= run.instructions;
                if (run.end == kEndPush) {
                    slots[sp++] = PureValue{value, run.type};
                    ip += run.length;
                    break;
                }
                const int way = value != 0 ? 1 : 0;
                ip = step.ways[way];
                if (step.pops[way]) {
                    --call.budget;
                    ++ip;
                } else {
                    slots[sp++] = PureValue{value, static_cast<std::uint8_t>(TypeId::BOOL)};
                }
                break;
            }
            case kBodyConstant:
                slots[sp++] = PureValue{step.constant, step.type};
                --call.budget;
                ip += step.length;
                break;
            case kBodyCopyLocal:
                if (step.operand >= sp || slots[step.operand].type < 1)
                    return false;
                slots[sp] = slots[step.operand];
                ++sp;
                call.budget -= 2;
                ip += step.length;
                break;
            case kBodyConvert: {
                if (sp == used)
                    return false;
                PureValue& value = slots[sp - 1];
                if (!step.widen) {
                    if (value.type < 1)
                        return false;
                } else {
                    if (value.type != step.type)
                        return false;
                    value.raw = ConvertRaw(value.raw, step.type, step.op);
                    value.type = step.op;
                }
                --call.budget;
                ip += step.length;
                break;
            }
            case kBodyGetLocal:
                if (step.operand >= sp || slots[step.operand].type < 1)
                    return false;
                slots[sp] = slots[step.operand];
                ++sp;
                --call.budget;
                ip += step.length;
                break;
            case kBodyCallOne: {
                if (call.callsLeft == 0 || step.operand >= sp || slots[step.operand].type != step.type)
                    return false;
                const PureValue& local = slots[step.operand];
                const FusedRun& run = step.run;
                PureValue callee[kPureSlots];
                callee[0] = PureValue{0, 0};
                callee[1] = PureValue{LocalConstantValue(step, local.raw), run.type};
                call.budget -= 2 + run.instructions;
                --call.callsLeft;
                if (!EvaluatePure(call, callee, 2, slots[sp]))
                    return false;
                ++call.callsLeft;
                ++sp;
                ip += 3 + run.length + step.length;
                break;
            }
            case kBodyBinary:
                if (sp < 2 || !PureBinary(step.op, slots[sp - 2], slots[sp - 1]))
                    return false;
                --sp;
                --call.budget;
                ip += step.length;
                break;
            case kBodyReturn:
                if (sp == used || slots[sp - 1].type < 1)
                    return false;
                result = slots[sp - 1];
                --call.budget;
                return true;
            case kBodyJump: {
                std::uint32_t distance;
                std::memcpy(&distance, code + ip + 1, 4);
                ip += step.length + distance;
                --call.budget;
                break;
            }
            case kBodyJumpFalse:
                if (sp == used || slots[sp - 1].type != static_cast<std::uint8_t>(TypeId::BOOL))
                    return false;
                ip = step.ways[slots[sp - 1].raw != 0 ? 1 : 0];
                --call.budget;
                break;
            case kBodyCallee:
                // (The function itself: see selfOnly where the evaluation
                // begins.)
                slots[sp++] = PureValue{0, 0};
                --call.budget;
                ip += step.length;
                break;
            case kBodyCall: {
                // The callee and one argument per parameter, each of the
                // type it declares, as the call's checks take them.
                const std::size_t count = step.operand;
                if (call.callsLeft == 0 || sp < used + count + 1 || count + 1 + 2 >= kPureSlots ||
                    slots[sp - count - 1].type != 0)
                    return false;
                PureValue callee[kPureSlots];
                callee[0] = PureValue{0, 0};
                for (std::size_t argument = 0; argument < count; ++argument) {
                    const PureValue& value = slots[sp - count + argument];
                    const std::uint8_t declared =
                        argument < call.parameterTypes->size() ? (*call.parameterTypes)[argument] : 0;
                    if (value.type < 1 || (declared != 0 && value.type != declared))
                        return false;
                    callee[argument + 1] = value;
                }
                --call.budget;
                --call.callsLeft;
                sp -= count + 1;
                if (!EvaluatePure(call, callee, count + 1, slots[sp]))
                    return false;
                ++call.callsLeft;
                ++sp;
                ip += step.length;
                break;
            }
            case kBodyPop:
                if (sp == used)
                    return false;
                --sp;
                --call.budget;
                ip += step.length;
                break;
            default: return false;
        }
    }
}

// --- loops held in registers ----------------------------------------------------------------
//
// A loop whose instructions all belong to fused runs, apart from the jumps
// between them, is translated when a LOOP first leads back to its head
// into one trace: the pieces one turn may execute, each with the piece
// that follows on each of its ways, working on a register per local.
// Entering the trace checks once what every run would check each time (the
// locals' types, that they are plain scalars, that no two of them are the
// same value), loads the locals, runs whole turns, and writes the locals
// back on leaving: where a condition leaves the loop or leads to code the
// trace does not hold, where an operator would fail (the run is then left
// to the instruction-by-instruction path from its first instruction, as
// before) and before a turn that the instruction limit could stop. Locals,
// stack and instruction count are then exactly what the runs one by one
// leave.
//
// Both ways of a condition stay in the trace where the code they lead to
// is held by it (the two arms of an `if`, a `continue`); a way that leaves
// the loop's code, or leads to code the trace does not hold, leaves the
// trace there. A BOOL local tested (GETLOC; JUMPFALSE), or its negation
// (GETLOC; NOT; JUMPFALSE), is a test of its register, and a condition's
// value kept on the stack for the next test
// (`&&`, `||`) decides that test where the trace knows it.
//
// A run whose value stays on the stack (a local the body declares) gets a
// register of its own, read and stored like the others; a POPN at the end
// of the body ends it, and every way out of the trace first puts the body's
// locals then held onto the stack. A TRUE, FALSE or a scalar constant
// stored into a local (literal; SETLOC; POP) is a store of that value into
// its register (a constant's type entry goes to the local on leaving, as
// the store gives it), and so is a local stored into another (GETLOC;
// SETLOC; POP), the type entry going with the value as the copy takes it.

constexpr std::size_t kMaxBodyLocals = 16;

enum LoopPieceKind : std::uint8_t {
    kPieceRun,           // a fused run, its loads reading registers
    kPieceStore,         // a literal's or a body local's store into `reg`
    kPieceTest,          // GETLOC of a BOOL local; JUMPFALSE
    kPieceElementStore,  // value; GETLOC container; index; SETIDX; POP
    kPieceElementTest,   // GETLOC container; index; GETIDX; JUMPFALSE
    kPieceElementLoad,   // GETLOC container; index; GETIDX; SETLOC slot; POP: a store into `reg`
    kPieceLiteralTest,   // TRUE or FALSE; JUMPFALSE
    kPieceElementStep,   // GETLOC container; index; GETIDX ... POP: an element step as a statement (`value`: its form)
    kPieceRowStore,      // value; GETLOC container; GETLOC row; GETIDX; index; SETIDX; POP
    kPieceRowStep,       // GETLOC container; GETLOC row; GETIDX; index; GETIDX ... POP: a row's element stepped
    kPieceInstLoad,      // container; index; GETIDX; bound copy (; SETLOC slot; POP): an instance into `reg`
    kPieceInstStore,     // value; GETLOC local; SETPROP name; POP: a field of the instance in `reg` (`value`)
    kPieceNullTest,      // GETLOC local; NULL; EQUAL or NOTEQUAL; JUMPFALSE: a walk register tested (`negated` for ==)
    kPieceWalk,          // GETLOC from; GETPROP name; SETLOC local; POP: a walk register `reg` := a field of `from`
};

// Where a piece goes on: to another piece (0, the head, begins a new turn),
// or out of the trace at `exitIp`, the condition's value on the stack
// where `push`. A way back to the head of an inner loop (`check`) checks
// the instruction limit as the way back to the head does.
struct LoopWay {
    std::int32_t to = -1;
    std::uint32_t spent = 0;  // instructions from the piece's first up to the next piece or the way out
    std::size_t exitIp = 0;
    bool push = false;
    bool check = false;
};

struct LoopPiece {
    FusedRun run;
    std::uint8_t kind = kPieceRun;
    bool copy = false;                  // a store of register `from` into `reg`
    bool tracksEntry = false;           // `reg` is one a type entry may be stored into
    bool carries = false;               // a copy from a local that is not the body's, with its type entry
    bool converted = false;             // a copy of a body local converted to its own type: no type entry
    std::uint8_t negated = 0;           // 1: a test of the negation of the local (GETLOC; NOT; JUMPFALSE)
    std::uint16_t from = 0;             // the copied or the tested register
    std::uint64_t value = 0;            // the literal's 8 storage bytes; an instance load's class shape
    IQvMeasTypeEntry* entry = nullptr;  // the literal's type entry
    std::uint8_t bodyLocals = 0;        // the body's locals held before the piece
    std::size_t ip = 0;
    std::uint16_t reg = 0;  // register stored or stepped
    // An element store: the container's local, the index's register (or the
    // run computing the index) and its type, the stored value's type.
    std::uint16_t container = 0;
    std::uint16_t indexFrom = 0;
    std::uint8_t indexType = 0;
    std::uint8_t valueType = 0;
    bool indexRun = false;
    // An element store into a row of the container (a list of lists or of
    // arrays): the row's index register and its type (DINT or LINT); 0
    // for a store into the container itself.
    std::uint16_t rowFrom = 0;
    std::uint8_t rowType = 0;
    std::size_t readNext = 0;     // an element test: the instruction after its GETIDX
    std::int32_t fieldSlot = -1;  // a walk: the field's slot in an instance of a class of the shape `value`
    LoopWay ways[2];              // a condition: the false way, the true way; else the way on
};

constexpr std::size_t kMaxLoopRegisters = 32;
constexpr std::size_t kMaxLoopPieces = 96;
constexpr std::uint32_t kMaxTraceEntries = 64;

// The frame a trace runs in, set on entering it, for its runs' element
// reads: the frame's locals and the stack's top above them.
struct TraceFrame {
    Object* locals = nullptr;
    std::size_t top = 0;
    // The frame itself, for the containers its runs read out of fields of
    // `this` and captured variables.
    const Interpreter::CallFrame* frame = nullptr;
};

// An element a trace's run reads (kStepCall of FusedElement, `argument`
// pointing to it).
struct TraceRead {
    const ByteCode* chunk = nullptr;
    const TraceFrame* frame = nullptr;
    std::size_t next = 0;  // the offset after the subscript
    std::uint16_t container = 0;
    std::uint8_t indexType = 0;
    std::uint8_t type = 0;
    // A container held by a field: `container` is then its holder (a
    // local, kThisHolder or kUpvalueHolder), `field` the field's slot in an
    // instance of a class of `shape` (or the captured variable's index);
    // -1 for a container local.
    std::int32_t field = -1;
    std::uint64_t shape = 0;
};

// An operation of a compiled turn on the file of registers: the loop's
// registers, then the values its runs compute, then the constants it
// reads. The operators executed in line compute `d` from `a` and `b`, the
// tests branch on `a` and `b` as the operator and a JUMPFALSE would.
#define QV_TURN_OPERATORS(X)                          \
    X(AddLreal, double, ToRaw(x + y))                 \
    X(SubLreal, double, ToRaw(x - y))                 \
    X(MulLreal, double, ToRaw(x* y))                  \
    X(LessLreal, double, x < y ? 1 : 0)               \
    X(GreaterLreal, double, x > y ? 1 : 0)            \
    X(LessEqualLreal, double, x <= y ? 1 : 0)         \
    X(GreaterEqualLreal, double, x >= y ? 1 : 0)      \
    X(AddLint, std::uint64_t, x + y)                  \
    X(SubLint, std::uint64_t, x - y)                  \
    X(MulLint, std::uint64_t, x* y)                   \
    X(LessLint, std::int64_t, x < y ? 1 : 0)          \
    X(GreaterLint, std::int64_t, x > y ? 1 : 0)       \
    X(LessEqualLint, std::int64_t, x <= y ? 1 : 0)    \
    X(GreaterEqualLint, std::int64_t, x >= y ? 1 : 0) \
    X(EqualLint, std::uint64_t, x == y ? 1 : 0)       \
    X(NotEqualLint, std::uint64_t, x != y ? 1 : 0)    \
    X(AddDint, std::int32_t, ToRaw(WrapAdd(x, y)))    \
    X(SubDint, std::int32_t, ToRaw(WrapSub(x, y)))    \
    X(MulDint, std::int32_t, ToRaw(WrapMul(x, y)))    \
    X(LessDint, std::int32_t, x < y ? 1 : 0)          \
    X(GreaterDint, std::int32_t, x > y ? 1 : 0)       \
    X(LessEqualDint, std::int32_t, x <= y ? 1 : 0)    \
    X(GreaterEqualDint, std::int32_t, x >= y ? 1 : 0) \
    X(EqualDint, std::int32_t, x == y ? 1 : 0)        \
    X(NotEqualDint, std::int32_t, x != y ? 1 : 0)
#define QV_TURN_TESTS(X)                      \
    X(LessLreal, double, x < y)               \
    X(GreaterLreal, double, x > y)            \
    X(LessEqualLreal, double, x <= y)         \
    X(GreaterEqualLreal, double, x >= y)      \
    X(LessLint, std::int64_t, x < y)          \
    X(GreaterLint, std::int64_t, x > y)       \
    X(LessEqualLint, std::int64_t, x <= y)    \
    X(GreaterEqualLint, std::int64_t, x >= y) \
    X(EqualLint, std::uint64_t, x == y)       \
    X(NotEqualLint, std::uint64_t, x != y)    \
    X(LessDint, std::int32_t, x < y)          \
    X(GreaterDint, std::int32_t, x > y)       \
    X(LessEqualDint, std::int32_t, x <= y)    \
    X(GreaterEqualDint, std::int32_t, x >= y) \
    X(EqualDint, std::int32_t, x == y)        \
    X(NotEqualDint, std::int32_t, x != y)
// Typed operators of integers run in line through the operator kernel,
// refused where it refuses (a zero divisor).
#define QV_TURN_KERNEL_TYPE(X, name, T, type) \
    X(Div##name, T, type, OP_DIV)             \
    X(Mod##name, T, type, OP_MOD)             \
    X(And##name, T, type, OP_IAND)            \
    X(Or##name, T, type, OP_IOR)              \
    X(Xor##name, T, type, OP_IXOR)            \
    X(Shl##name, T, type, OP_LSHIFT)          \
    X(Shr##name, T, type, OP_RSHIFT)
#define QV_TURN_KERNELS(X)                                      \
    QV_TURN_KERNEL_TYPE(X, Lint, std::int64_t, TypeId::LINT)    \
    QV_TURN_KERNEL_TYPE(X, Dint, std::int32_t, TypeId::DINT)    \
    QV_TURN_KERNEL_TYPE(X, Udint, std::uint32_t, TypeId::UDINT) \
    QV_TURN_KERNEL_TYPE(X, Ulint, std::uint64_t, TypeId::ULINT) \
    X(AddUdint, std::uint32_t, TypeId::UDINT, OP_ADD)           \
    X(SubUdint, std::uint32_t, TypeId::UDINT, OP_SUB)           \
    X(MulUdint, std::uint32_t, TypeId::UDINT, OP_MUL)           \
    X(AddUlint, std::uint64_t, TypeId::ULINT, OP_ADD)           \
    X(SubUlint, std::uint64_t, TypeId::ULINT, OP_SUB)           \
    X(MulUlint, std::uint64_t, TypeId::ULINT, OP_MUL)
#define QV_TURN_OTHERS(X)                                                                                     \
    X(LintToLreal) /* d = a converted */                                                                      \
    X(DintToLint)                                                                                             \
    X(LintToDint)                                                                                             \
    X(Call1)                /* d = call(a): a typed step of one operand, refused where it refuses */          \
    X(Call2)                /* d = call(a, b): a typed operator */                                            \
    X(Move)                 /* d = a */                                                                       \
    X(Copy)                 /* d = a, with a's type entry */                                                  \
    X(Entry)                /* d's type entry is `entry` */                                                   \
    X(Step)                 /* d++ or d-- (`up`) of `type` */                                                 \
    X(StepLint)             /* d += argument */                                                               \
    X(Piece)                /* the piece `piece` as the pieces one by one run it, a condition's truth in d */ \
    X(Branch)               /* to[1] where the low byte of a (xor `type`) is not zero, else to[0] */          \
    X(Jump)                 /* to[0] */                                                                       \
    X(Back)                 /* to[0], the head of a loop: a turn, the limit checked */                        \
    X(Exit)                 /* out of the trace at `argument`, the truth in a pushed where `up` */            \
    X(Mark)                 /* the registers `argument` stored into */                                        \
    X(Element)              /* d = the element of local `slot` at a (of type `index`): see ElementOp */       \
    X(ElementOfRow)         /* d = the element at b of the row at a of local `slot` (FusedElementOfRow) */    \
    X(ElementStore)         /* the element of local `slot` at a := b (see ElementStoreOp) */                  \
    X(ElementStep)          /* the element of local `slot` at a stepped, of the form `argument` */            \
    X(Convert)              /* d = a converted from `type` to `index` */                                      \
    X(Widen)                /* d = a's low bits (above bit 64 - b) extended by sign, masked by `argument` */  \
    X(WidenUnsigned)        /* d = a's low bits (above bit 64 - b), masked by `argument` */                   \
    X(WidenToLreal)         /* d = a's low bits (above bit 64 - b) extended by sign, as an LREAL */           \
    X(WidenUnsignedToLreal) /* d = a's low bits (above bit 64 - b), as an LREAL */                            \
    X(HeldElementStep)      /* ElementStep of the container `slot` a captured variable or a field holds */    \
    X(Null)                 /* d = whether the value at a is null, xor `type` (a walk register's test) */     \
    X(IfNull)               /* to[1] where whether the value at a is null, xor `type`, holds, else to[0] */   \
    X(Walk)                 /* d = the field `slot` of the instance at a, of a class of shape `argument` */   \
    X(WalkField)            /* d = the plain scalar field `argument` names of the instance at a (FusedWalkField) */
enum TurnCode : std::uint8_t {
#define QV_TURN_CODE(name, ...) kTurn##name,
#define QV_TURN_TEST_CODE(name, ...) kTurnIf##name,
    QV_TURN_OPERATORS(QV_TURN_CODE) QV_TURN_TESTS(QV_TURN_TEST_CODE) QV_TURN_KERNELS(QV_TURN_CODE)
        QV_TURN_OTHERS(QV_TURN_CODE) kTurnCodes
#undef QV_TURN_CODE
#undef QV_TURN_TEST_CODE
};

struct TurnOp {
    std::uint8_t code = kTurnJump;
    std::uint8_t type = 0;
    bool up = false;
    std::uint8_t d = 0;
    std::uint8_t a = 0;
    std::uint8_t b = 0;
    // The piece whose first instruction a refusal leaves the trace at (and
    // whose body locals it puts on the stack), and the instructions spent
    // since the last operation that counted them.
    std::uint16_t piece = 0;
    std::uint32_t pending = 0;
    std::uint32_t to[2] = {0, 0};
    std::uint32_t spent[2] = {0, 0};
    // An element's operation: the container's local, the position's type
    // and what kind of read or store it is (kElement* flags).
    std::uint16_t slot = 0;
    std::uint8_t index = 0;
    std::uint8_t flags = 0;
    std::uint64_t argument = 0;
    FusedFunction call = nullptr;
    IQvMeasTypeEntry* entry = nullptr;
};
constexpr std::size_t kMaxTurnRegisters = 128;
// The flags of an element's operation: a read that is a BOOL's truth (and
// its negation), a store of register b with its type entry, a store of a
// constant without one.
constexpr std::uint8_t kElementTest = 1;
constexpr std::uint8_t kElementNegated = 2;
constexpr std::uint8_t kElementCopy = 4;
constexpr std::uint8_t kElementPlain = 8;
// A read whose value an operator takes at once: the type entry an element
// carries goes nowhere (the operator's value has none), so the element is
// read whatever entry it carries.
constexpr std::uint8_t kElementOperand = 16;

struct LoopTrace {
    std::vector<LoopPiece> pieces;
    std::vector<TraceRead> reads;       // the elements its runs read, pointed to by their steps
    std::unique_ptr<TraceFrame> frame;  // where there are such reads
    std::vector<std::uint16_t> slots;   // local of each register
    std::vector<std::uint8_t> types;    // type of each register
    std::vector<bool> declared;         // a register of a local the body declares
    // The registers of the body's locals, in stack order, as held before
    // each piece (kMaxBodyLocals per piece).
    std::vector<std::uint16_t> bodyRegisters;
    std::size_t depth = 0;      // values on the frame's stack at the head
    std::uint64_t written = 0;  // registers stored or stepped
    std::uint64_t typed = 0;    // registers whose type entries are followed (a typed constant or a copy)
    std::uint32_t bound = 0;    // instructions one turn may take at most
    std::uint32_t misses = 0;   // entries its checks refused
    // Entries and the turns they ran: a trace whose first kMaxTraceEntries
    // entries ran fewer than a quarter of a turn each is entered no more (a
    // short loop entered again and again, a turn or two each time, keeps
    // its trace).
    std::uint32_t entries = 0;
    std::uint32_t turns = 0;
    // A turn as one list of register operations (CompileTurn), empty where
    // the pieces are run one by one; the constants it reads, held in the
    // registers after the loop's own.
    std::vector<TurnOp> ops;
    // The same turn marking the registers each store writes, for an entry
    // where that makes a difference (see RunLoop).
    std::vector<TurnOp> markedOps;
    std::vector<std::uint64_t> constants;
    std::uint64_t stores = 0;  // registers a store may write (not a step)
    // The fields its registers stand for (the slot kFieldRegister + the
    // index here): of `this` (kThisHolder) or of a local's instance, of a
    // class of the shape seen when the trace was made (ClassObject::Shape),
    // or the frame's captured variable `slot` (kUpvalueHolder); found again
    // on every entry. A member of a local's struct has the slot ~position
    // (below 0, which no field has) and, for a shape, the address of the
    // struct type seen: found again in a struct of that
    // type only; `members` marks its registers that a turn may store,
    // written back apart from `written` (WriteBackWalks): their homes keep
    // their type entries and the bytes past their type's size, as a member
    // store of a value of the member's type leaves them.
    struct Field {
        std::uint16_t holder = 0;
        std::uint64_t shape = 0;
        std::int32_t slot = -1;
    };
    std::vector<Field> fields;
    // The containers its runs read elements of out of fields and captured
    // variables (the container slot kHeldContainer + the index here),
    // found again at every read.
    std::vector<Field> containers;
    // The plain scalar fields read and stored through body locals that
    // hold an instance read from a list (the slot kInstanceField + the
    // index here): the local, its register, the field's slot in an
    // instance of the class seen, the field's type. Such a register holds
    // the address of the list's element (the list keeps it, and nothing a
    // turn runs can replace it); `instances` marks those registers, and
    // `fieldHolders` are the holders (`this`, locals) of `fields`, whose
    // instances such a local may not hold.
    struct InstanceField {
        std::uint16_t local = 0;
        std::uint16_t reg = 0;
        std::int32_t slot = -1;
        std::uint8_t type = 0;
        // A field read through a walk register: the shape of the class it
        // was seen in (checked at every read); 0 for the others.
        std::uint64_t shape = 0;
    };
    std::vector<InstanceField> instanceFields;
    std::uint64_t instances = 0;
    std::vector<std::uint16_t> fieldHolders;
    // The registers of the loop's locals that walk along linked instances
    // (`p = p.next`, `p != null`): each holds the address of the value the
    // local holds now, the local itself on entering, then a field of an
    // instance (null or an instance, neither with a type entry). What the
    // locals held on entering keeps every instance reached alive, as a
    // turn stores into no field that could hold one and calls nothing;
    // the locals take their values on leaving (WriteBackWalks). Once the
    // trace is made, `walks` holds the bits of `members` too (written back
    // there as well).
    std::uint64_t walks = 0;
    // The translation met a loop's local that walks holding null, the
    // class of what it walks not seen yet: a later turn may show it.
    bool nullSeen = false;
    // The struct types its fields name, kept while the trace is, and the
    // registers of members a turn may store (see `fields`).
    std::vector<QvComRef<IQvMeasTypeEntry>> structTypes;
    std::uint64_t members = 0;
};

// The type of a walk register (no scalar type has it).
constexpr std::uint8_t kWalkType = 0xFF;
// A run's load of walk register r, whose field it reads, as the slot
// kWalkRead + r while the run is translated.
constexpr std::uint16_t kWalkRead = 0x1000;

// The field `slot` of the instance (a class of shape `shape`) that the value
// at `from` holds, where that field holds null or an instance, neither with a
// type entry nor as a reference; null for anything else (the general steps
// then read it, or fail).
[[gnu::always_inline]] inline const Object* WalkField(std::uint64_t from, std::uint64_t shape,
                                                      std::size_t slot) noexcept {
    const Object& holder = *reinterpret_cast<const Object*>(from);
    if (holder.Manager() != &InstanceValueManager)
        return nullptr;
    InstanceObject* instance = LoadInstance(holder);
    const ClassObject* klass = instance != nullptr ? instance->Class().get() : nullptr;
    if (klass == nullptr || klass->Shape() != shape || slot >= instance->Fields().size())
        return nullptr;
    // (Null or an instance is no reference.)
    const Object* field = &instance->Fields()[slot];
    return field->TypeEntry() == nullptr && HeldByManager(*field) ? field : nullptr;
}

// The struct members a trace's registers stand for (`members`) that a turn
// may write, written back as a member store of a value of the member's type
// writes them: the bytes of the type's size, the member's type entry kept.
[[gnu::noinline]] void WriteBackMembers(const LoopTrace& trace, Object* const* homes,
                                        const std::uint64_t* registers) noexcept {
    for (std::uint64_t written = trace.members; written != 0; written &= written - 1) {
        const auto index = static_cast<std::size_t>(std::countr_zero(written));
        std::memcpy(homes[index]->Storage(), &registers[index], TypeIdSize(static_cast<TypeId>(trace.types[index])));
    }
}

// WriteBackWalks' way for values other than null or an instance without
// type entry: each new value copied before any local lets go of its old one.
[[gnu::noinline]] void WriteBackHeldWalks(Object* const* homes, const std::uint64_t* registers,
                                          const std::size_t* changed, std::size_t count) {
    Object taken[2];
    std::vector<Object> more(count > 2 ? count - 2 : 0);
    auto at = [&](std::size_t k) -> Object& { return k < 2 ? taken[k] : more[k - 2]; };
    for (std::size_t k = 0; k < count; ++k)
        LaneAssign(at(k), *reinterpret_cast<const Object*>(registers[changed[k]]));
    for (std::size_t k = 0; k < count; ++k)
        LaneMove(*homes[changed[k]], at(k));
}

// A value taken as its bytes (`bits`, of `manager`) put into a local that
// is the last owner of what it holds, as a move over it does.
[[gnu::noinline]] void PutOverLastOwner(Object& home, const unsigned char* bits, StorageManager manager) noexcept {
    Object moved;
    std::memcpy(moved.Storage(), bits, 16);
    moved.SetManager(manager);
    LaneMove(home, moved);
}

// The walk registers' values into their locals, as the stores one by one
// leave them: every new value taken before any local lets go of its old
// one (which may be the last owner of instances another register points
// into).
// Where every value and every local is null or an instance without type
// entry (the usual walk), the new values' owners are counted in line, and
// a local lets go of an instance others still hold in line; a local that
// is the last owner lets go of it as a move over it does
// (PutOverLastOwner). Other values take WriteBackHeldWalks. The struct
// members the trace stores are written back first (WriteBackMembers).
[[gnu::noinline]] void WriteBackWalks(const LoopTrace& trace, Object* const* homes, const std::uint64_t* registers) {
    if (trace.members != 0) [[unlikely]]
        WriteBackMembers(trace, homes, registers);
    std::size_t changed[kMaxLoopRegisters];
    std::size_t count = 0;
    bool plain = true;
    for (std::uint64_t walks = trace.walks & ~trace.members; walks != 0; walks &= walks - 1) {
        const auto index = static_cast<std::size_t>(std::countr_zero(walks));
        const auto* value = reinterpret_cast<const Object*>(registers[index]);
        if (value == homes[index])
            continue;
        changed[count++] = index;
        plain = plain && value->TypeEntry() == nullptr && homes[index]->TypeEntry() == nullptr &&
                NullOrInstance(*value) && NullOrInstance(*homes[index]);
    }
    if (!plain) [[unlikely]] {
        WriteBackHeldWalks(homes, registers, changed, count);
        return;
    }
    // The new values' bytes, an instance's owners counted once more.
    struct Taken {
        alignas(std::shared_ptr<InstanceObject>) unsigned char bytes[16];
    };
    Taken taken[kMaxLoopRegisters];
    StorageManager managers[kMaxLoopRegisters];
    for (std::size_t k = 0; k < count; ++k) {
        const auto& value = *reinterpret_cast<const Object*>(registers[changed[k]]);
        managers[k] = value.Manager();
        if (managers[k] == &InstanceValueManager)
            ::new (static_cast<void*>(taken[k].bytes)) std::shared_ptr<InstanceObject>(*LoadShared(value));
        else
            std::memcpy(taken[k].bytes, value.Storage(), 16);
    }
    for (std::size_t k = 0; k < count; ++k) {
        Object& home = *homes[changed[k]];
        if (home.Manager() == &EmptyManager || LetGoShared(home, LoadShared(home))) {
            std::memcpy(home.Storage(), taken[k].bytes, 16);
            home.SetManager(managers[k]);
        } else {
            PutOverLastOwner(home, taken[k].bytes, managers[k]);
        }
    }
}

constexpr std::uint16_t kFieldRegister = 0x8000;
constexpr std::uint16_t kHeldContainer = 0x4000;
constexpr std::uint16_t kThisHolder = 0xFFFF;
constexpr std::uint16_t kUpvalueHolder = 0xFFFE;

// The plain scalar a frame's captured variable `index` holds itself (no
// reference: a store replaces what the variable holds), or null.
inline Object* TraceUpvalueHome(const std::vector<std::shared_ptr<UpvalueObject>>* upvalues,
                                std::size_t index) noexcept {
    if (upvalues == nullptr || index >= upvalues->size() || (*upvalues)[index] == nullptr)
        return nullptr;
    Object* home = (*upvalues)[index]->GetLocation();
    return home != nullptr && !IsReference(home) && IsPlainScalar(home) ? home : nullptr;
}

// The value a trace's holder stands for: the holder itself, or what a
// plain reference there points to; null for none or a typed reference.
inline const Object* TraceHeldValue(const Object* holder) noexcept {
    if (holder == nullptr || !IsReference(holder))
        return holder;
    return holder->TypeEntry() != nullptr ? nullptr : static_cast<const Object*>(LoadPointer(holder));
}

// The instance of a trace's field register, on entering it: `this` or the
// local's (a plain reference followed); null where there is none.
inline InstanceObject* TraceFieldHolder(const Object* holder) noexcept {
    holder = TraceHeldValue(holder);
    return holder != nullptr ? LaneInstance(*holder) : nullptr;
}

// The record of the struct a trace's member register is found in, on
// entering it: the local's (a plain reference followed); null where it
// holds no struct.
inline StructRecord* TraceStructHolder(const Object* holder) noexcept {
    holder = TraceHeldValue(holder);
    return holder != nullptr && holder->Manager() == &StructManager ? static_cast<StructRecord*>(LoadPointer(holder))
                                                                    : nullptr;
}

// The container a trace's element read reads: the container local, or
// what the field of `this` or of a local's instance (of a class of the
// shape seen when the trace was made) or the captured variable holds itself; null
// where there is none or it holds a reference.
inline Object* TraceReadHome(const TraceRead& read) noexcept {
    const TraceFrame& frame = *read.frame;
    if (read.field < 0)
        return read.container < frame.top ? &frame.locals[read.container] : nullptr;
    Object* home = nullptr;
    if (read.container == kUpvalueHolder) {
        const auto& upvalues = frame.frame->Captured();
        const auto index = static_cast<std::size_t>(read.field);
        home = index < upvalues.size() && upvalues[index] != nullptr ? upvalues[index]->GetLocation() : nullptr;
    } else {
        const Object* holder = read.container == kThisHolder
                                   ? (frame.frame != nullptr ? &frame.frame->receiver : nullptr)
                                   : (read.container < frame.top ? &frame.locals[read.container] : nullptr);
        InstanceObject* instance = TraceFieldHolder(holder);
        ClassObject* klass = instance != nullptr ? instance->Class().get() : nullptr;
        if (klass == nullptr || klass->Shape() != read.shape)
            return nullptr;
        InstanceFields& fields = instance->Fields();
        if (static_cast<std::size_t>(read.field) >= fields.size())
            return nullptr;
        home = &fields[static_cast<std::size_t>(read.field)];
    }
    return home != nullptr && !IsReference(home) ? home : nullptr;
}

// The type of the elements a local's packed list or owned vector of
// BOOL ... LREAL holds now, 0 for every other value.
inline std::uint8_t ElementTypeOf(const Object* local) noexcept {
    const Object* held = Follow(const_cast<Object*>(local));
    if (held->Manager() == &ListManager) {
        const auto* list = static_cast<const ListRecord*>(LoadPointer(held));
        return list != nullptr && list->IsPacked() ? list->PackedType() : 0;
    }
    return kOwnedVectors.ElementOf(held->Manager());
}

// The type of the elements the first row of a local's list of whole
// values holds now, where that row is a packed list or an owned vector of
// BOOL ... LREAL; 0 for every other value.
inline std::uint8_t RowElementTypeOf(const Object* local) noexcept {
    const Object* held = Follow(const_cast<Object*>(local));
    if (held->Manager() != &ListManager)
        return 0;
    const auto* list = static_cast<const ListRecord*>(LoadPointer(held));
    const Object* row = list != nullptr && list->Size() != 0 ? list->WholeAt(0) : nullptr;
    return row != nullptr && !IsReference(row) ? ElementTypeOf(row) : 0;
}

// The list of whole values (not packed) a value holds, a plain
// reference followed; null for every other value.
inline const ListRecord* WholeList(const Object* value) noexcept {
    const Object* held = Follow(const_cast<Object*>(value));
    if (held->Manager() != &ListManager)
        return nullptr;
    const auto* list = static_cast<const ListRecord*>(LoadPointer(held));
    return list != nullptr && !list->IsPacked() ? list : nullptr;
}

bool FusedElement(FusedRegisters& registers, std::uint64_t argument);
bool FusedHeldElement(FusedRegisters& registers, std::uint64_t argument);
bool FusedElementOfRow(FusedRegisters& registers, std::uint64_t argument);
bool FusedLength(FusedRegisters& registers, std::uint64_t argument);
void CompileTurn(LoopTrace& trace, bool marked);

// The field `argument` (a LoopTrace::InstanceField) of the instance whose
// list element is on top of the registers, in its place; false where it
// holds no plain scalar of the type seen, or one with a type entry (the
// general steps then read it, or fail).
bool FusedInstanceField(FusedRegisters& registers, std::uint64_t argument) {
    const auto* field = reinterpret_cast<const LoopTrace::InstanceField*>(argument);
    InstanceObject* instance = LaneInstance(*reinterpret_cast<const Object*>(registers.top[-1]));
    if (instance == nullptr || static_cast<std::size_t>(field->slot) >= instance->Fields().size())
        return false;
    const Object& value = instance->Fields()[static_cast<std::size_t>(field->slot)];
    if (value.Manager() != kScalars.byType[field->type] || value.TypeEntry() != nullptr)
        return false;
    std::memcpy(&registers.top[-1], value.Storage(), 8);
    return true;
}

// The field read through a walk register (on top of the registers), of
// an instance of a class of the shape seen, as FusedInstanceField reads it;
// false for null, an instance of a class of another shape, or a field
// holding anything else.
bool FusedWalkField(FusedRegisters& registers, std::uint64_t argument) {
    const auto* field = reinterpret_cast<const LoopTrace::InstanceField*>(argument);
    InstanceObject* instance = LaneInstance(*reinterpret_cast<const Object*>(registers.top[-1]));
    const ClassObject* klass = instance != nullptr ? instance->Class().get() : nullptr;
    return klass != nullptr && klass->Shape() == field->shape && FusedInstanceField(registers, argument);
}

// The field (a LoopTrace::InstanceField at `argument`) of the instance
// the walk register `from` points to, into `to`, as FusedWalkField reads it
// (without the registers' hand-over); false where it refuses.
[[gnu::noinline]] bool ReadWalkField(std::uint64_t from, std::uint64_t argument, std::uint64_t& to) noexcept {
    const auto* field = reinterpret_cast<const LoopTrace::InstanceField*>(argument);
    InstanceObject* instance = LaneInstance(*reinterpret_cast<const Object*>(from));
    const ClassObject* klass = instance != nullptr ? instance->Class().get() : nullptr;
    if (klass == nullptr || klass->Shape() != field->shape ||
        static_cast<std::size_t>(field->slot) >= instance->Fields().size())
        return false;
    const Object& value = instance->Fields()[static_cast<std::size_t>(field->slot)];
    if (value.Manager() != kScalars.byType[field->type] || value.TypeEntry() != nullptr)
        return false;
    std::memcpy(&to, value.Storage(), 8);
    return true;
}

// A name constant up to its first zero character, as the general step
// reads it.
std::string ConstantName(const Object& constant) {
    const auto* data = static_cast<const char*>(constant.GetData());
    std::size_t count = data != nullptr ? constant.GetCount() : 0;
    if (const void* zero = count != 0 ? std::memchr(data, 0, count) : nullptr)
        count = static_cast<std::size_t>(static_cast<const char*>(zero) - data);
    return std::string(data != nullptr ? data : "", count);
}

// The trace of the loop whose head is `head`, with the types the locals
// hold now; false where the loop holds anything else.
[[gnu::noinline]] bool TranslateLoop(const ByteCode& chunk, std::size_t head, const Object* locals,
                                     std::size_t localCount, LoopTrace& trace,
                                     const Interpreter::CallFrame* frame = nullptr) {
    // The frame's receiver, whose fields the trace may hold, and its
    // captured variables.
    const Object* const receiver = frame != nullptr ? &frame->receiver : nullptr;
    const std::vector<std::shared_ptr<UpvalueObject>>* const upvalues = frame != nullptr ? &frame->Captured() : nullptr;
    const std::uint8_t* const code = chunk.code.data();
    const std::size_t size = chunk.code.size();
    auto u16At = [&](std::size_t at) { return static_cast<std::uint16_t>(code[at] | (code[at + 1] << 8)); };
    auto u32At = [&](std::size_t at) {
        std::uint32_t value;
        std::memcpy(&value, code + at, 4);
        return value;
    };
    // The loop's code: from the head to the LOOP that leads back to it, and
    // from the first offset a LOOP in there leads back to before the head
    // (a `for` loop's step leads back to its test) on.
    std::size_t end = 0;
    std::size_t first = head;
    for (std::size_t at = head; at < size && at < head + 65536;) {
        const std::uint32_t length = InstructionLength(chunk, at);
        if (length == 0 || at + length > size)
            return false;
        if (code[at] == OP_LOOP && length == 5) {
            const std::size_t distance = u32At(at + 1);
            if (distance == at + 5 - head) {
                end = at;
                break;
            }
            if (distance <= at + 5 && at + 5 - distance < head && head - (at + 5 - distance) < 65536)
                first = std::min(first, at + 5 - distance);
        }
        at += length;
    }
    if (end == 0)
        return false;
    // The body's locals held at a point, in stack order.
    struct Held {
        std::size_t count = 0;
        std::uint16_t registers[kMaxBodyLocals] = {};
        bool operator==(const Held& other) const {
            return count == other.count && std::equal(registers, registers + count, other.registers);
        }
    };
    const Held* current = nullptr;
    std::vector<std::int32_t> registerOfSlot(localCount, -1);
    std::vector<std::int32_t> pieceAt;  // by offset from `first`: index into pieces, or -1
    pieceAt.assign(end - first + 1, -1);
    std::vector<std::uint8_t> failedAt(end - first + 1, 0);  // by offset from `first`
    // The pieces whose ways are being translated: a way back to one of them
    // other than the head would be a turn that passes no limit check.
    std::vector<std::uint8_t> open;
    // The body's registers whose value a run left on the stack (no type
    // entry goes with it).
    std::uint8_t pushedByRun[kMaxLoopRegisters] = {};
    // The body's registers that hold an instance read from a list: an
    // instance of the class each was translated for.
    InstanceObject* instanceSeen[kMaxLoopRegisters] = {};
    auto newRegister = [&](std::uint16_t slot, std::uint8_t type, bool declared) -> std::int32_t {
        if (trace.slots.size() == kMaxLoopRegisters)
            return -1;
        trace.slots.push_back(slot);
        trace.types.push_back(type);
        trace.declared.push_back(declared);
        pushedByRun[trace.slots.size() - 1] = 0;
        instanceSeen[trace.slots.size() - 1] = nullptr;
        return static_cast<std::int32_t>(trace.slots.size() - 1);
    };
    // The registers of the fields (kFieldRegister + index), their types.
    std::vector<std::int32_t> registerOfField;
    std::vector<std::uint8_t> fieldTypes;
    auto registerOf = [&](std::size_t slot) -> std::int32_t {
        if (slot >= kFieldRegister) {
            const std::size_t field = slot - kFieldRegister;
            if (field >= registerOfField.size())
                return -1;
            if (registerOfField[field] < 0)
                registerOfField[field] = newRegister(static_cast<std::uint16_t>(slot), fieldTypes[field], false);
            return registerOfField[field];
        }
        if (slot >= localCount)
            return slot < localCount + current->count ? current->registers[slot - localCount] : -1;
        if (registerOfSlot[slot] < 0) {
            const std::uint8_t type = LocalType(locals, localCount, static_cast<std::uint16_t>(slot));
            if (type < 1)
                return -1;
            registerOfSlot[slot] = newRegister(static_cast<std::uint16_t>(slot), type, false);
        }
        // (A walk register is read and stored by its own pieces only.)
        return registerOfSlot[slot] >= 0 && trace.types[static_cast<std::size_t>(registerOfSlot[slot])] == kWalkType
                   ? -1
                   : registerOfSlot[slot];
    };
    auto typeOf = [&](std::uint16_t slot) -> std::uint8_t {
        if (slot >= kInstanceField && slot < kHeldContainer)
            return static_cast<std::size_t>(slot - kInstanceField) < trace.instanceFields.size()
                       ? trace.instanceFields[slot - kInstanceField].type
                       : 0;
        const std::int32_t index = registerOf(slot);
        return index < 0 ? 0 : trace.types[static_cast<std::size_t>(index)];
    };
    // The type of the elements a run may read of a container local, as it
    // holds them now (checked at every read).
    // The types of the elements of the containers held by fields (the
    // slot kHeldContainer + index), as elementsOf gives them.
    std::vector<std::uint8_t> containerTypes;
    auto elementsOf = [&](std::uint16_t slot) -> std::uint8_t {
        if (slot >= kHeldContainer && slot < kFieldRegister)
            return slot - kHeldContainer < containerTypes.size() ? containerTypes[slot - kHeldContainer] : 0;
        if (slot >= localCount || registerOfSlot[slot] >= 0 || LocalType(locals, localCount, slot) != 0)
            return 0;
        if (const std::uint8_t type = ElementTypeOf(&locals[slot]); type != 0)
            return type;
        const std::uint8_t type = RowElementTypeOf(&locals[slot]);
        if (type == 0 && WholeList(&locals[slot]) != nullptr)
            return kLengthOnly;
        return type != 0 ? static_cast<std::uint8_t>(type | kRowsOfElements) : 0;
    };
    // A plain scalar field of `this` or of a local's instance (no
    // register's) reached by GETTHIS or GETLOC holder, then `property`
    // (GETPROP, SETPROP) of its name, as the trace's register slot
    // kFieldRegister + its index; -1 for a method or property of the name,
    // no such field, no instance, a field holding anything else. The same
    // field reached under another name constant is the same register. So
    // is a captured variable read (GETUPVAL, with GETPROP) or stored
    // (SETUPVAL, with SETPROP) that holds a plain scalar itself now.
    auto known = [&](std::uint16_t holder, std::uint64_t shape, std::int32_t slot, std::uint8_t type,
                     IQvMeasTypeEntry* structType = nullptr) -> std::int32_t {
        if (structType != nullptr) {
            shape = reinterpret_cast<std::uint64_t>(structType);
            slot = ~slot;
        }
        for (std::size_t index = 0; index < trace.fields.size(); ++index) {
            if (trace.fields[index].holder == holder && trace.fields[index].slot == slot &&
                (slot >= 0 || trace.fields[index].shape == shape))
                return static_cast<std::int32_t>(kFieldRegister + index);
        }
        if (trace.fields.size() == kMaxLoopRegisters)
            return -1;
        if (structType != nullptr &&
            std::find_if(trace.structTypes.begin(), trace.structTypes.end(),
                         [&](const auto& kept) { return kept.Get() == structType; }) == trace.structTypes.end())
            trace.structTypes.emplace_back(structType);
        trace.fields.push_back(LoopTrace::Field{holder, shape, slot});
        registerOfField.push_back(-1);
        fieldTypes.push_back(type);
        return static_cast<std::int32_t>(kFieldRegister + trace.fields.size() - 1);
    };
    // Set by an instance load's piece: where the home of the list of whole
    // values it reads goes.
    const Object** wholeLists = nullptr;
    // Asked with GETIDX: a field or captured variable holding a container
    // whose elements a run reads (a packed list or owned vector of
    // numbers, or a list whose first row is one), read as GETPROP reads
    // it, as the container slot kHeldContainer + its index.
    auto containerOf = [&](std::uint16_t holder, std::uint64_t shape, std::int32_t slot,
                           const Object* home) -> std::int32_t {
        if (home == nullptr || IsReference(home))
            return -1;
        std::uint8_t type = ElementTypeOf(home);
        if (type == 0 && RowElementTypeOf(home) != 0)
            type = static_cast<std::uint8_t>(RowElementTypeOf(home) | kRowsOfElements);
        if (type == 0 && WholeList(home) != nullptr) {
            // A list of whole values: its length read, or its instances
            // (an instance load's, its home put in `wholeLists`).
            type = kLengthOnly;
            if (wholeLists != nullptr)
                *wholeLists = home;
        }
        if (type == 0)
            return -1;
        for (std::size_t index = 0; index < trace.containers.size(); ++index) {
            if (trace.containers[index].holder == holder && trace.containers[index].slot == slot)
                return static_cast<std::int32_t>(kHeldContainer + index);
        }
        if (trace.containers.size() == 8 || localCount >= kHeldContainer)
            return -1;
        trace.containers.push_back(LoopTrace::Field{holder, shape, slot});
        containerTypes.push_back(type);
        return static_cast<std::int32_t>(kHeldContainer + trace.containers.size() - 1);
    };
    // A plain scalar field (no type entry) read (GETPROP) or stored
    // (SETPROP) through a body local that holds an instance read from a
    // list (GETLOC local; property), as the slot kInstanceField + its
    // index; -1 for a method or property of the name, no such field in
    // the instance seen, a field holding anything else.
    // The plain scalar field (no type entry) of the name constant `name` in
    // the instance `seen` (no method of the name), read or stored through
    // register `reg` (loaded from `local`; a walk register's field checks
    // the class's `shape` at every read), as the slot kInstanceField + its
    // index; -1 for anything else.
    auto plainFieldOf = [&](InstanceObject* seen, std::uint16_t name, std::int32_t reg, std::uint16_t local,
                            std::uint64_t shape) -> std::int32_t {
        ClassObject* klass = seen != nullptr ? seen->Class().get() : nullptr;
        if (klass == nullptr || name >= chunk.constants.size() || !chunk.constants[name].IsString())
            return -1;
        const std::string text = ConstantName(chunk.constants[name]);
        const std::int32_t slot = klass->FieldSlot(text);
        if (ClassObject::FindMethod(*klass, text) != nullptr || slot < 0 ||
            static_cast<std::size_t>(slot) >= seen->Fields().size())
            return -1;
        const Object& field = seen->Fields()[static_cast<std::size_t>(slot)];
        const std::uint8_t type = IsReference(&field) || field.TypeEntry() != nullptr ? 0 : ScalarType(&field);
        if (type < 1 || type > static_cast<std::uint8_t>(TypeId::LREAL))
            return -1;
        std::size_t index = 0;
        while (index < trace.instanceFields.size() &&
               (trace.instanceFields[index].reg != reg || trace.instanceFields[index].slot != slot))
            ++index;
        if (index == trace.instanceFields.size()) {
            if (index == kMaxInstanceFields)
                return -1;
            trace.instanceFields.push_back(
                LoopTrace::InstanceField{local, static_cast<std::uint16_t>(reg), slot, type, shape});
        }
        return static_cast<std::int32_t>(kInstanceField + index);
    };
    auto instanceFieldOf = [&](std::size_t p, std::uint8_t property, std::size_t& length) -> std::int32_t {
        if (p + 6 > size || code[p] != OP_GETLOC || code[p + 3] != property || u16At(p + 1) < localCount ||
            localCount + kMaxBodyLocals >= kInstanceField)
            return -1;
        const std::int32_t reg = registerOf(u16At(p + 1));
        const std::int32_t slot =
            plainFieldOf(reg >= 0 ? instanceSeen[reg] : nullptr, u16At(p + 4), reg, u16At(p + 1), 0);
        if (slot >= 0)
            length = 6;
        return slot;
    };
    // The walk register of a loop's local that holds null or an instance
    // now, itself, with or without type entry (no text limit); -1 where it holds
    // anything else or has a register of another kind.
    // The loop's locals stored from a field of a local (GETLOC; GETPROP;
    // SETLOC local; POP): those whose fields read first may be walk
    // registers' (a walk further on).
    std::vector<std::uint8_t> walked(localCount, 0);
    for (std::size_t at = first; at + 10 <= end;) {
        const std::uint32_t length = InstructionLength(chunk, at);
        if (length == 0)
            break;
        if (code[at] == OP_GETLOC && code[at + 3] == OP_GETPROP && code[at + 6] == OP_SETLOC &&
            code[at + 9] == OP_POP && u16At(at + 7) < localCount)
            walked[u16At(at + 7)] = 1;
        at += length;
    }
    auto walkRegisterOf = [&](std::uint16_t slot) -> std::int32_t {
        if (slot >= localCount)
            return -1;
        if (registerOfSlot[slot] >= 0)
            return trace.types[static_cast<std::size_t>(registerOfSlot[slot])] == kWalkType ? registerOfSlot[slot] : -1;
        const Object& local = locals[slot];
        if (IsReference(&local) || !NullOrInstance(local) || chunk.GetLocalStringLimit(slot) >= 0)
            return -1;
        registerOfSlot[slot] = newRegister(slot, kWalkType, false);
        return registerOfSlot[slot];
    };
    // A plain scalar field (no type entry) read through a loop's local that
    // has a walk register, or walks further on (GETLOC local; GETPROP name),
    // of the class of the instance it holds now (no method of the name), as
    // the slot kInstanceField + its index; -1 for everything else.
    auto walkFieldOf = [&](std::size_t at, std::size_t& length) -> std::int32_t {
        if (at + 6 > size || code[at] != OP_GETLOC || code[at + 3] != OP_GETPROP || u16At(at + 1) >= localCount ||
            localCount + kMaxBodyLocals >= kWalkRead ||
            (registerOfSlot[u16At(at + 1)] < 0 && (walked[u16At(at + 1)] == 0 || walkRegisterOf(u16At(at + 1)) < 0)))
            return -1;
        const std::int32_t reg = registerOfSlot[u16At(at + 1)];
        InstanceObject* seen = LaneInstance(locals[u16At(at + 1)]);
        ClassObject* klass = seen != nullptr ? seen->Class().get() : nullptr;
        if (trace.types[static_cast<std::size_t>(reg)] != kWalkType || klass == nullptr) {
            trace.nullSeen = trace.nullSeen || (trace.types[static_cast<std::size_t>(reg)] == kWalkType &&
                                                locals[u16At(at + 1)].Manager() == &EmptyManager);
            return -1;
        }
        const std::int32_t slot =
            plainFieldOf(seen, u16At(at + 4), reg, static_cast<std::uint16_t>(kWalkRead + reg), klass->Shape());
        if (slot >= 0)
            length = 6;
        return slot;
    };
    auto fieldOf = [&](std::size_t at, std::uint8_t property, std::size_t& length) -> std::int32_t {
        const bool container = property == OP_GETIDX;
        if (container)
            property = OP_GETPROP;
        if (container && at + 3 <= size && code[at] == OP_GETUPVAL && upvalues != nullptr) {
            const std::size_t index = u16At(at + 1);
            if (index >= upvalues->size() || (*upvalues)[index] == nullptr)
                return -1;
            length = 3;
            return containerOf(kUpvalueHolder, 0, static_cast<std::int32_t>(index), (*upvalues)[index]->GetLocation());
        }
        if (at + 3 <= size && code[at] == (property == OP_GETPROP ? OP_GETUPVAL : OP_SETUPVAL)) {
            const Object* home = TraceUpvalueHome(upvalues, u16At(at + 1));
            const std::uint8_t type = home != nullptr ? ScalarType(home) : 0;
            if (type < 1 || type > static_cast<std::uint8_t>(TypeId::LREAL) ||
                localCount + kMaxBodyLocals >= kFieldRegister)
                return -1;
            length = 3;
            return known(kUpvalueHolder, 0, u16At(at + 1), type);
        }
        if (const std::int32_t walked = property == OP_GETPROP && !container ? walkFieldOf(at, length) : -1;
            walked >= 0)
            return walked;
        std::uint16_t holder = kThisHolder;
        const Object* held = receiver;
        std::size_t p = at;
        if (p < size && code[p] == OP_GETTHIS) {
            p += 1;
        } else if (p + 3 <= size && code[p] == OP_GETLOC && u16At(p + 1) < localCount) {
            holder = u16At(p + 1);
            held = &locals[holder];
            p += 3;
        } else if (!container) {
            return instanceFieldOf(p, property, length);
        } else {
            return -1;
        }
        if (p + 3 > size || code[p] != property || localCount + kMaxBodyLocals >= kFieldRegister ||
            (holder != kThisHolder && registerOfSlot[holder] >= 0))
            return -1;
        InstanceObject* instance = TraceFieldHolder(held);
        ClassObject* klass = instance != nullptr ? instance->Class().get() : nullptr;
        StructRecord* record =
            klass == nullptr && !container && holder != kThisHolder ? TraceStructHolder(held) : nullptr;
        const std::uint16_t name = u16At(p + 1);
        if ((klass == nullptr && record == nullptr) || name >= chunk.constants.size() ||
            !chunk.constants[name].IsString())
            return -1;
        // The name up to its first zero character, as the general step
        // reads it.
        const Object& constant = chunk.constants[name];
        const auto* data = static_cast<const char*>(constant.GetData());
        std::size_t count = data != nullptr ? constant.GetCount() : 0;
        if (const void* zero = count != 0 ? std::memchr(data, 0, count) : nullptr)
            count = static_cast<std::size_t>(static_cast<const char*>(zero) - data);
        if (record != nullptr) {
            // A member of the local's struct: a plain scalar of its own
            // (no view over a fixed image).
            Object* member = record->type.Get() != nullptr
                                 ? StructRecord::FindMember(*record, data != nullptr ? data : "", count)
                                 : nullptr;
            const std::uint8_t type = member != nullptr && !IsReference(member) ? ScalarType(member) : 0;
            if (type < 1 || type > static_cast<std::uint8_t>(TypeId::LREAL))
                return -1;
            length = p + 3 - at;
            return known(holder, 0, static_cast<std::int32_t>(member - record->members.data()), type,
                         record->type.Get());
        }
        const std::string text(data != nullptr ? data : "", count);
        if (ClassObject::FindMethod(*klass, text) != nullptr)
            return -1;
        const std::int32_t slot = klass->FieldSlot(text);
        InstanceFields& fields = instance->Fields();
        if (slot < 0 || static_cast<std::size_t>(slot) >= fields.size())
            return -1;
        const Object& field = fields[static_cast<std::size_t>(slot)];
        if (container) {
            length = p + 3 - at;
            return containerOf(holder, klass->Shape(), slot, &field);
        }
        const std::uint8_t type = IsReference(&field) ? 0 : ScalarType(&field);
        if (type < 1 || type > static_cast<std::uint8_t>(TypeId::LREAL))
            return -1;
        length = p + 3 - at;
        return known(holder, klass->Shape(), slot, type);
    };
    // A store into a register of the same type; the index, or -1.
    auto storeInto = [&](std::uint16_t slot, std::uint8_t type) -> std::int32_t {
        const std::int32_t index = registerOf(slot);
        if (index < 0 || trace.types[static_cast<std::size_t>(index)] != type)
            return -1;
        return index;
    };
    // Follows the jumps and POPNs from `at` to the next piece's offset:
    // false where they lead out of the loop's code or to no offset a piece
    // may begin at.
    auto follow = [&](std::size_t& at, Held& held, std::uint32_t& spent, bool& turn, bool& inner) {
        turn = false;
        inner = false;
        for (int jumps = 0; jumps < 16; ++jumps) {
            if (at < first || at >= end + 5)
                return false;
            if (at == head)
                return true;
            if (code[at] == OP_POPN) {
                const std::size_t count = u16At(at + 1);
                if (count > held.count)
                    return false;
                held.count -= count;
                at += 3;
                ++spent;
                continue;
            }
            if (code[at] == OP_JUMP) {
                at += 5 + static_cast<std::size_t>(u32At(at + 1));
            } else if (code[at] == OP_LOOP) {
                const std::size_t distance = u32At(at + 1);
                if (distance > at + 5 || at + 5 - distance < first || at + 5 - distance >= end)
                    return false;
                at = at + 5 - distance;
                turn = at == head;
                // A LOOP of an inner loop, back to its test or its step.
                inner = at > head;
            } else {
                return at < end;
            }
            ++spent;
        }
        return false;
    };
    // GETLOC container; index, up to the subscript `op` at `p`: the
    // container a local that holds no register, the index an integer
    // register or a run computing it. The container of a store or of an
    // element step may also be what a captured variable (GETUPVAL
    // container) or a field (GETTHIS or GETLOC instance; GETPROP name)
    // holds, the container slot kHeldContainer + its index, found again at
    // every store or step.
    auto elementAt = [&](std::size_t& p, LoopPiece& piece, std::uint32_t& indexInstructions, std::uint8_t op,
                         bool rowStep = false) {
        if (p + 3 > size)
            return false;
        std::uint16_t container = u16At(p + 1);
        std::size_t length = 3;
        if ((op == OP_SETIDX || rowStep) && (code[p] == OP_GETUPVAL || code[p] == OP_GETTHIS ||
                                             (code[p] == OP_GETLOC && p + 6 <= size && code[p + 3] == OP_GETPROP))) {
            const std::int32_t held = fieldOf(p, OP_GETIDX, length);
            if (held < kHeldContainer || held >= kFieldRegister ||
                (containerTypes[held - kHeldContainer] == kLengthOnly && wholeLists == nullptr))
                return false;
            container = static_cast<std::uint16_t>(held);
        } else if (code[p] != OP_GETLOC || container >= localCount || registerOfSlot[container] >= 0 ||
                   LocalType(locals, localCount, container) != 0) {
            return false;
        }
        p += length;
        indexInstructions = 1;
        // The container's GETUPVAL or GETLOC is counted by the callers, a
        // field's GETPROP here.
        const std::uint32_t fieldInstructions = length == 3 ? 0 : 1;
        // A store into a row or a step of a row's element: GETLOC
        // container; GETLOC row; GETIDX; index; SETIDX (or GETIDX), the
        // row's index a DINT or LINT register.
        std::uint32_t rowInstructions = 0;
        if ((op == OP_SETIDX || rowStep) && container < localCount && p + 4 <= size && code[p] == OP_GETLOC &&
            code[p + 3] == OP_GETIDX && RowElementTypeOf(&locals[container]) != 0) {
            const std::int32_t row = registerOf(u16At(p + 1));
            if (row < 0)
                return false;
            const std::uint8_t rowType = trace.types[static_cast<std::size_t>(row)];
            if (rowType != static_cast<std::uint8_t>(TypeId::DINT) &&
                rowType != static_cast<std::uint8_t>(TypeId::LINT))
                return false;
            piece.rowFrom = static_cast<std::uint16_t>(row);
            piece.rowType = rowType;
            rowInstructions = 2;
            p += 4;
        }
        if (p + 3 <= size && code[p] == OP_GETLOC && p + 3 < size && code[p + 3] == op) {
            const std::int32_t index = registerOf(u16At(p + 1));
            if (index < 0)
                return false;
            piece.indexFrom = static_cast<std::uint16_t>(index);
            piece.indexType = trace.types[static_cast<std::size_t>(index)];
            p += 3;
        } else {
            // A run tried at the piece's first instruction may have left
            // steps behind.
            piece.run = FusedRun{};
            FusedRun& run = piece.run;
            if ((code[p] != OP_GETLOC && code[p] != OP_CONST && code[p] != OP_GETTHIS && code[p] != OP_GETUPVAL) ||
                !TranslateRun(chunk, p, typeOf, elementsOf, fieldOf, run, true) || run.end != kEndPush)
                return false;
            for (FusedOp& step : run.ops) {
                if (step.code == kStepLoad) {
                    const std::int32_t index = registerOf(static_cast<std::size_t>(step.argument));
                    if (index < 0)
                        return false;
                    step.argument = static_cast<std::uint64_t>(index);
                }
            }
            piece.indexRun = true;
            piece.indexType = run.type;
            indexInstructions = run.instructions;
            p += run.length;
        }
        piece.container = container;
        indexInstructions += rowInstructions + fieldInstructions;
        return IsIntegerType(piece.indexType) && p < size && code[p] == op;
    };
    // A scalar (a literal or a register) stored into an element of a
    // container local or a container a captured variable or a field holds
    // (elementAt) at an integer index (a register or a run computing it),
    // as a statement: value; GETLOC container; index; SETIDX; POP. The
    // value may also be one a run left on the stack (an expression
    // stored): then the piece begins at the container's first instruction,
    // and its POP drops that body local (`pops`).
    auto elementStore = [&](std::size_t at, LoopPiece& piece, std::size_t& next, std::uint32_t& spent, bool& pops) {
        std::size_t length = 1;
        pops = false;
        if (at + 3 <= size && current->count > 0 && pushedByRun[current->registers[current->count - 1]] != 0 &&
            (code[at] == OP_GETUPVAL || code[at] == OP_GETTHIS ||
             (code[at] == OP_GETLOC && u16At(at + 1) < localCount && registerOfSlot[u16At(at + 1)] < 0 &&
              LocalType(locals, localCount, u16At(at + 1)) == 0))) {
            const std::uint16_t from = current->registers[current->count - 1];
            piece.valueType = trace.types[from];
            piece.from = from;
            piece.copy = true;
            pops = true;
            length = 0;
        } else if (code[at] == OP_TRUE || code[at] == OP_FALSE) {
            piece.valueType = static_cast<std::uint8_t>(TypeId::BOOL);
            piece.value = code[at] == OP_TRUE ? 1 : 0;
        } else if (code[at] == OP_CONST && at + 3 <= size) {
            const std::uint16_t index = u16At(at + 1);
            if (index >= chunk.constants.size())
                return false;
            const Object& constant = chunk.constants[index];
            std::uint64_t high;
            std::memcpy(&high, constant.Storage() + 8, 8);
            if (high != 0)
                return false;
            piece.valueType = ScalarType(&constant);
            std::memcpy(&piece.value, constant.Storage(), 8);
            piece.entry = constant.TypeEntry();
            length = 3;
        } else if (code[at] == OP_GETLOC && at + 3 <= size) {
            const std::int32_t from = registerOf(u16At(at + 1));
            if (from < 0)
                return false;
            piece.valueType = trace.types[static_cast<std::size_t>(from)];
            piece.from = static_cast<std::uint16_t>(from);
            piece.copy = true;
            length = 3;
        } else {
            return false;
        }
        std::size_t p = at + length;
        std::uint32_t indexInstructions = 0;
        if (piece.valueType == 0 || !elementAt(p, piece, indexInstructions, OP_SETIDX))
            return false;
        const std::uint32_t setLength = InstructionLength(chunk, p);
        if (setLength == 0 || p + setLength >= size || code[p + setLength] != OP_POP)
            return false;
        piece.kind = piece.rowType != 0 ? kPieceRowStore : kPieceElementStore;
        next = p + setLength + 1;
        spent = (pops ? 1 : 2) + indexInstructions + 2;
        return true;
    };
    // A BOOL element of a container local at an integer index (a register
    // or a run computing it) tested, or its negation: GETLOC container;
    // index; GETIDX; (NOT;) JUMPFALSE.
    auto elementTest = [&](std::size_t at, LoopPiece& piece, std::size_t& next, std::uint32_t& spent) {
        std::size_t p = at;
        std::uint32_t indexInstructions = 0;
        if (!elementAt(p, piece, indexInstructions, OP_GETIDX))
            return false;
        const std::uint32_t getLength = InstructionLength(chunk, p);
        if (getLength == 0)
            return false;
        std::size_t q = p + getLength;
        if (q + 9 <= size && code[q] == OP_NOT && code[q + 3] == 1 && code[q + 4] == OP_JUMPFALSE) {
            const NativeHint* hint = HintOf(chunk, u16At(q + 1));
            if (hint == nullptr || hint->kind != kHintNot)
                return false;
            piece.negated = 1;
            q += 4;
        }
        if (q + 5 > size || code[q] != OP_JUMPFALSE)
            return false;
        piece.kind = kPieceElementTest;
        piece.readNext = p + getLength;
        next = q;
        spent = 1 + indexInstructions + 2 + piece.negated;
        return true;
    };
    // An element of a container local at an integer index stored into a
    // register of the type the container's elements have now: GETLOC
    // container; index; GETIDX; SETLOC slot; POP.
    auto elementLoad = [&](std::size_t at, LoopPiece& piece, std::size_t& next, std::uint32_t& spent) {
        std::size_t p = at;
        std::uint32_t indexInstructions = 0;
        if (!elementAt(p, piece, indexInstructions, OP_GETIDX))
            return false;
        const std::uint32_t getLength = InstructionLength(chunk, p);
        std::size_t q = p + getLength;
        const std::uint8_t type = ElementTypeOf(&locals[piece.container]);
        if (getLength == 0 || type == 0)
            return false;
        // A conversion of a number to the elements' own type (the local's
        // declared type) leaves a value of that type without type entry as
        // it is.
        std::uint32_t converts = 0;
        if (q + 4 <= size && code[q] == OP_CONVERT && code[q + 3] == 1) {
            const NativeHint* hint = HintOf(chunk, u16At(q + 1));
            if (hint == nullptr || hint->kind != kHintDynamicConvert || hint->to != type || type < 2)
                return false;
            q += 4;
            converts = 1;
        }
        if (q + 4 > size || code[q] != OP_SETLOC || code[q + 3] != OP_POP)
            return false;
        const std::int32_t index = storeInto(u16At(q + 1), type);
        if (index < 0)
            return false;
        piece.kind = kPieceElementLoad;
        piece.valueType = type;
        piece.reg = static_cast<std::uint16_t>(index);
        piece.readNext = p + getLength;
        next = q + 4;
        spent = 1 + indexInstructions + 3 + converts;
        return true;
    };
    // An element of a container local, or of a container a captured
    // variable or a field holds (elementAt), at an integer index stepped as
    // a statement, where the lane does the step at once (StepElementAt):
    // GETLOC container; index; GETIDX; ...; POP.
    const FusedRuns* runs = FusedRunsOf(chunk);
    auto elementStep = [&](std::size_t at, LoopPiece& piece, std::size_t& next, std::uint32_t& spent) {
        std::size_t p = at;
        std::uint32_t indexInstructions = 0;
        if (runs == nullptr || runs->steps.size() <= size || !elementAt(p, piece, indexInstructions, OP_GETIDX, true))
            return false;
        const LaneStep& read = runs->steps[p];
        if (read.jump == 0 || (read.operand & kElementStepDropped) == 0 || p + read.jump > size)
            return false;
        piece.kind = piece.rowType != 0 ? kPieceRowStep : kPieceElementStep;
        piece.value = read.operand;
        next = p + read.jump;
        spent = 1 + indexInstructions + read.count;
        return true;
    };
    // An instance read from a list (a container local, or one a captured
    // variable or a field holds) at a DINT or LINT index (a register or a
    // run computing it) into a body local, as a declaration leaves it
    // (container; index; GETIDX; the bound copy) or stored into a body
    // local that holds one of the same class (...; SETLOC slot; POP): the
    // class of the list's first instance now, checked at every read.
    auto instanceLoad = [&](std::size_t at, LoopPiece& piece, std::size_t& next, std::uint32_t& spent, Held& after) {
        std::size_t p = at;
        std::uint32_t indexInstructions = 0;
        const Object* home = nullptr;
        wholeLists = &home;
        const bool found = localCount + kMaxBodyLocals < kInstanceField && current->count < kMaxBodyLocals &&
                           elementAt(p, piece, indexInstructions, OP_GETIDX, true);
        wholeLists = nullptr;
        if (!found || piece.rowType != 0 ||
            (piece.indexType != static_cast<std::uint8_t>(TypeId::DINT) &&
             piece.indexType != static_cast<std::uint8_t>(TypeId::LINT)) ||
            p + 5 > size || code[p + 1] != OP_CALLVAR || code[p + 4] != 1)
            return false;
        const NativeHint* hint = HintOf(chunk, static_cast<std::uint16_t>(code[p + 2] | (code[p + 3] << 8)));
        const Object* held = piece.container < localCount ? &locals[piece.container] : home;
        const ListRecord* list = held != nullptr ? WholeList(held) : nullptr;
        if (hint == nullptr || hint->kind != kHintCopy || list == nullptr)
            return false;
        InstanceObject* seen = nullptr;
        for (std::uint32_t element = 0; seen == nullptr && element < list->Size(); ++element)
            seen = IsReference(list->WholeAt(element)) ? nullptr : LaneInstance(*list->WholeAt(element));
        if (seen == nullptr || seen->Class() == nullptr)
            return false;
        std::size_t q = p + 5;
        std::int32_t reg = -1;
        if (q + 4 <= size && code[q] == OP_SETLOC && code[q + 3] == OP_POP) {
            reg = u16At(q + 1) >= localCount ? registerOf(u16At(q + 1)) : -1;
            if (reg < 0 || instanceSeen[reg] == nullptr || instanceSeen[reg]->Class() != seen->Class())
                return false;
            q += 4;
            spent = 2;
        } else {
            reg = newRegister(static_cast<std::uint16_t>(localCount + current->count), 0, true);
            if (reg < 0)
                return false;
            after.registers[after.count++] = static_cast<std::uint16_t>(reg);
            instanceSeen[reg] = seen;
            spent = 0;
        }
        piece.kind = kPieceInstLoad;
        piece.reg = static_cast<std::uint16_t>(reg);
        piece.value = seen->Class()->Shape();
        next = q;
        spent += 1 + indexInstructions + 2;
        return true;
    };
    // A walk register tested against null: GETLOC local; NULL; EQUAL or
    // NOTEQUAL (of operands whose types the program learns running);
    // JUMPFALSE.
    // Or a field of its instance that holds null or an instance tested:
    // GETLOC local; GETPROP name; NULL ... (`p.next == null`).
    auto nullTest = [&](std::size_t at, LoopPiece& piece, std::size_t& next, std::uint32_t& spent) {
        const std::size_t test = at + 3 + (at + 6 <= size && code[at + 3] == OP_GETPROP ? 3 : 0);
        if (test + 10 > size || code[at] != OP_GETLOC || code[test] != OP_NULL ||
            (code[test + 1] != OP_EQUAL && code[test + 1] != OP_NOTEQUAL) || code[test + 5] != OP_JUMPFALSE)
            return false;
        std::int32_t field = -1;
        std::uint64_t shape = 0;
        if (test != at + 3) {
            // The field's slot in the class of the instance the local holds now.
            const std::uint16_t slot = u16At(at + 1);
            const std::uint16_t name = u16At(at + 4);
            InstanceObject* seen = slot < localCount && walked[slot] != 0 ? LaneInstance(locals[slot]) : nullptr;
            ClassObject* klass = seen != nullptr ? seen->Class().get() : nullptr;
            if (klass == nullptr && slot < localCount && walked[slot] != 0 && locals[slot].Manager() == &EmptyManager)
                trace.nullSeen = true;
            if (klass == nullptr || name >= chunk.constants.size() || !chunk.constants[name].IsString())
                return false;
            const std::string text = ConstantName(chunk.constants[name]);
            field = klass->FieldSlot(text);
            if (ClassObject::FindMethod(*klass, text) != nullptr || field < 0 || field > 0xFFFF ||
                static_cast<std::size_t>(field) >= seen->Fields().size())
                return false;
            shape = klass->Shape();
        }
        const NativeHint* hint = HintOf(chunk, u16At(test + 2));
        const std::uint8_t entry = kLaneBinaryEntry[code[test + 1] - OP_ADD];
        const bool equality = hint != nullptr && hint->kind == kHintEquality && entry == 0;
        if (!equality && !(hint != nullptr && hint->kind == kHintInequality && entry == 1))
            return false;
        const std::int32_t index = walkRegisterOf(u16At(at + 1));
        if (index < 0)
            return false;
        piece.kind = kPieceNullTest;
        piece.fieldSlot = field;
        piece.value = shape;
        piece.from = static_cast<std::uint16_t>(index);
        piece.negated = equality ? 0 : 1;
        next = test + 5;
        spent = test == at + 3 ? 4 : 5;
        return true;
    };
    // A walk register stored from a field of another's (or its own)
    // instance: GETLOC from; GETPROP name; SETLOC local; POP, a field (no
    // method of the name) of the class of an instance one of them holds now.
    auto walk = [&](std::size_t at, LoopPiece& piece, std::size_t& next, std::uint32_t& spent) {
        if (at + 7 <= size && code[at] == OP_GETLOC && code[at + 3] == OP_SETLOC && code[at + 6] == OP_POP) {
            // One walk register copied into another: GETLOC from; SETLOC
            // local; POP.
            const std::int32_t from = walkRegisterOf(u16At(at + 1));
            const std::int32_t to = from >= 0 ? walkRegisterOf(u16At(at + 4)) : -1;
            if (to < 0)
                return false;
            piece.kind = kPieceWalk;
            piece.from = static_cast<std::uint16_t>(from);
            piece.reg = static_cast<std::uint16_t>(to);
            next = at + 7;
            spent = 3;
            return true;
        }
        // (Or an arm of a conditional expression, GETLOC from; GETPROP
        // name; JUMP to the SETLOC local; POP after the other arm.)
        const bool arm = at + 11 <= size && code[at + 6] == OP_JUMP;
        const std::size_t store = arm ? at + 11 + u32At(at + 7) : at + 6;
        if (store + 4 > size || store < first || store >= end || code[at] != OP_GETLOC || code[at + 3] != OP_GETPROP ||
            code[store] != OP_SETLOC || code[store + 3] != OP_POP)
            return false;
        const std::uint16_t fromSlot = u16At(at + 1);
        const std::uint16_t toSlot = u16At(store + 1);
        const std::uint16_t name = u16At(at + 4);
        if (fromSlot >= localCount || toSlot >= localCount || name >= chunk.constants.size() ||
            !chunk.constants[name].IsString())
            return false;
        InstanceObject* seen = LaneInstance(locals[fromSlot]);
        if (seen == nullptr)
            seen = LaneInstance(locals[toSlot]);
        ClassObject* klass = seen != nullptr ? seen->Class().get() : nullptr;
        if (klass == nullptr) {
            trace.nullSeen = trace.nullSeen || locals[fromSlot].Manager() == &EmptyManager;
            return false;
        }
        const std::string text = ConstantName(chunk.constants[name]);
        const std::int32_t slot = klass->FieldSlot(text);
        if (ClassObject::FindMethod(*klass, text) != nullptr || slot < 0 || slot > 0xFFFF ||
            static_cast<std::size_t>(slot) >= seen->Fields().size())
            return false;
        const std::int32_t from = walkRegisterOf(fromSlot);
        const std::int32_t to = from >= 0 ? walkRegisterOf(toSlot) : -1;
        if (to < 0)
            return false;
        piece.kind = kPieceWalk;
        piece.from = static_cast<std::uint16_t>(from);
        piece.reg = static_cast<std::uint16_t>(to);
        piece.value = klass->Shape();
        piece.fieldSlot = slot;
        next = store + 4;
        spent = arm ? 5 : 4;
        return true;
    };
    // Translates the piece at `at` with the body's locals `held`, and the
    // pieces its ways lead to; its index, or -1. An offset it failed at once
    // is not tried again (a way there leaves the trace), so that ways which
    // meet again cost one translation, not one per way.
    auto translate = [&](auto& self, std::size_t at, const Held& held) -> std::int32_t {
        if (at < first || at >= end || failedAt[at - first] != 0)
            return -1;
        const std::int32_t result = [&]() -> std::int32_t {
            const std::int32_t known = pieceAt[at - first];
            if (known >= 0) {
                if (open[static_cast<std::size_t>(known)] != 0)
                    return -1;
                // Every way into a piece holds the same body locals.
                const std::size_t k = static_cast<std::size_t>(known);
                Held before;
                before.count = trace.pieces[k].bodyLocals;
                std::copy_n(trace.bodyRegisters.data() + k * kMaxBodyLocals, kMaxBodyLocals, before.registers);
                return before == held ? known : -1;
            }
            if (trace.pieces.size() == kMaxLoopPieces)
                return -1;
            current = &held;
            LoopPiece piece;
            piece.ip = at;
            piece.bodyLocals = static_cast<std::uint8_t>(held.count);
            Held after = held;
            FusedRun& run = piece.run;
            std::size_t next = at;
            std::uint32_t spent = 0;
            bool condition = false;
            bool pops = false;
            // An element stored into a local as it is is a piece of its own,
            // cheaper than a run reading it, and so is an element step (which
            // a run would read the element of).
            LoopPiece loaded = piece;
            auto stepped = [&]() {
                LoopPiece step = piece;
                if (!elementStep(at, step, next, spent))
                    return false;
                piece = std::move(step);
                return true;
            };
            if (code[at] == OP_GETLOC && nullTest(at, piece, next, spent)) {
                condition = true;
            } else if (code[at] == OP_GETLOC && walk(at, piece, next, spent)) {
            } else if (code[at] == OP_GETLOC && elementLoad(at, loaded, next, spent)) {
                piece = std::move(loaded);
            } else if ((code[at] == OP_GETLOC || code[at] == OP_GETTHIS || code[at] == OP_GETUPVAL) &&
                       runs != nullptr && runs->elementSteps && stepped()) {
            } else if (LoopPiece instance = piece;
                       (code[at] == OP_GETLOC || code[at] == OP_GETTHIS || code[at] == OP_GETUPVAL) &&
                       instanceLoad(at, instance, next, spent, after)) {
                piece = std::move(instance);
            } else if ((code[at] == OP_GETLOC || code[at] == OP_CONST || code[at] == OP_GETTHIS ||
                        code[at] == OP_GETUPVAL) &&
                       TranslateRun(chunk, at, typeOf, elementsOf, fieldOf, run, true)) {
                // A field read through a body local that holds an instance:
                // the local's register, then the field read of its element.
                for (std::size_t op = 0; op < run.ops.size(); ++op) {
                    const std::uint64_t slot = run.ops[op].argument;
                    if (run.ops[op].code != kStepLoad || slot < kInstanceField || slot >= kHeldContainer)
                        continue;
                    FusedOp field;
                    field.code = kStepCall;
                    field.run =
                        trace.instanceFields[slot - kInstanceField].shape != 0 ? &FusedWalkField : &FusedInstanceField;
                    field.argument = slot - kInstanceField;
                    run.ops[op].argument = trace.instanceFields[slot - kInstanceField].local;
                    run.ops[op].type = static_cast<std::uint8_t>(TypeId::LINT);
                    run.ops[op].run = kFusedLoad[static_cast<std::uint8_t>(TypeId::LINT) - 2];
                    run.ops.insert(run.ops.begin() + static_cast<std::ptrdiff_t>(op) + 1, field);
                }
                for (FusedOp& step : run.ops) {
                    if (step.code == kStepLoad && localCount + kMaxBodyLocals < kWalkRead &&
                        step.argument >= kWalkRead && step.argument < kInstanceField) {
                        step.argument -= kWalkRead;  // a walk register, whose field is read
                    } else if (step.code == kStepLoad) {
                        const std::int32_t index = registerOf(static_cast<std::size_t>(step.argument));
                        if (index < 0)
                            return -1;
                        step.argument = static_cast<std::uint64_t>(index);
                    }
                }
                // A register read that an operator with a register form consumes
                // at once is that operator's operand.
                std::size_t kept = 0;
                for (std::size_t op = 0; op < run.ops.size(); ++op) {
                    FusedOp step = run.ops[op];
                    if (step.code == kStepLoad && kept != 0 && op + 1 < run.ops.size() &&
                        run.ops[op + 1].code >= kStepAddLreal && run.ops[op + 1].code <= kStepLessLint) {
                        step = run.ops[op + 1];
                        step.code = static_cast<std::uint8_t>(step.code + kRegisterOperand);
                        step.argument = run.ops[op].argument;
                        ++op;
                    }
                    run.ops[kept++] = step;
                }
                run.ops.resize(kept);
                next = at + run.length;
                spent = run.instructions;
                switch (run.end) {
                    case kEndPush: {
                        // The value stays on the stack: a local of the body.
                        const std::int32_t index =
                            held.count == kMaxBodyLocals
                                ? -1
                                : newRegister(static_cast<std::uint16_t>(localCount + held.count), run.type, true);
                        if (index < 0)
                            return -1;
                        after.registers[after.count++] = static_cast<std::uint16_t>(index);
                        piece.reg = static_cast<std::uint16_t>(index);
                        pushedByRun[index] = 1;
                        break;
                    }
                    case kEndStore:
                    case kEndStep: {
                        if (run.end == kEndStore && run.slot >= kInstanceField && run.slot < kHeldContainer) {
                            // A field stored through a body local that holds
                            // an instance: GETLOC local; SETPROP name; POP.
                            const LoopTrace::InstanceField& field = trace.instanceFields[run.slot - kInstanceField];
                            if (field.type != run.type)
                                return -1;
                            piece.kind = kPieceInstStore;
                            piece.reg = field.reg;
                            piece.value = run.slot - kInstanceField;
                            next += 7;
                            break;
                        }
                        // A store that changes a local's type ends the trace.
                        const std::int32_t index = storeInto(run.slot, run.type);
                        if (index < 0)
                            return -1;
                        piece.reg = static_cast<std::uint16_t>(index);
                        // SETLOC; POP, a captured variable's SETUPVAL; POP,
                        // or a field's GETTHIS or GETLOC; SETPROP; POP.
                        if (run.end == kEndStore)
                            next += run.slot < kFieldRegister || code[next] == OP_SETUPVAL ? 4
                                    : code[next] == OP_GETTHIS                             ? 5
                                                                                           : 7;
                        break;
                    }
                    case kEndJumpFalse: condition = true; break;
                    default: return -1;
                }
            } else if (code[at] == OP_GETLOC && at + 8 <= size &&
                       (code[at + 3] == OP_JUMPFALSE || (at + 12 <= size && code[at + 3] == OP_NOT &&
                                                         code[at + 6] == 1 && code[at + 7] == OP_JUMPFALSE))) {
                // A BOOL local tested, or its negation.
                const std::int32_t index = registerOf(u16At(at + 1));
                if (index < 0 ||
                    trace.types[static_cast<std::size_t>(index)] != static_cast<std::uint8_t>(TypeId::BOOL))
                    return -1;
                piece.kind = kPieceTest;
                piece.from = static_cast<std::uint16_t>(index);
                next = at + 3;
                spent = 2;
                if (code[at + 3] == OP_NOT) {
                    const NativeHint* hint = HintOf(chunk, u16At(at + 4));
                    if (hint == nullptr || hint->kind != kHintNot)
                        return -1;
                    piece.negated = 1;
                    next = at + 7;
                    spent = 3;
                }
                condition = true;
            } else if ((code[at] == OP_TRUE || code[at] == OP_FALSE) && at + 6 <= size &&
                       code[at + 1] == OP_JUMPFALSE) {
                // A literal tested (`while (true)`).
                piece.kind = kPieceLiteralTest;
                piece.value = code[at] == OP_TRUE ? 1 : 0;
                next = at + 1;
                spent = 2;
                condition = true;
            } else if (LoopPiece stored = piece; elementStore(at, stored, next, spent, pops)) {
                // (A store refused leaves the piece as it was for the others.)
                piece = std::move(stored);
                if (pops)
                    --after.count;
            } else if (elementTest(at, piece, next, spent)) {
                condition = true;
            } else if (elementLoad(at, piece, next, spent)) {
            } else {
                // literal; SETLOC slot; POP, or GETLOC from; SETLOC slot; POP
                std::uint8_t type = 0;
                std::size_t length = 1;
                std::uint32_t converts = 0;
                if (code[at] == OP_GETLOC && at + 3 <= size) {
                    // From a local of the body, whose value holds 8 bytes and
                    // no type entry as a run's store leaves it, or from
                    // another local, whose type entry goes with the value.
                    const std::int32_t from = registerOf(u16At(at + 1));
                    if (from < 0)
                        return -1;
                    type = trace.types[static_cast<std::size_t>(from)];
                    piece.from = static_cast<std::uint16_t>(from);
                    piece.copy = true;
                    length = 3;
                    // A local of the body a run left on the stack (8 bytes,
                    // no type entry) converted to its own type, as a
                    // declaration from an element or an operator is before
                    // its store into a local of that type, is that value.
                    if (pushedByRun[from] != 0 && at + 7 <= size && code[at + 3] == OP_CONVERT && code[at + 6] == 1) {
                        const NativeHint* hint = HintOf(chunk, u16At(at + 4));
                        if (hint == nullptr || hint->kind != kHintDynamicConvert || hint->to != type)
                            return -1;
                        length = 7;
                        converts = 1;
                        piece.converted = true;
                    }
                } else if (code[at] == OP_TRUE || code[at] == OP_FALSE) {
                    type = static_cast<std::uint8_t>(TypeId::BOOL);
                    piece.value = code[at] == OP_TRUE ? 1 : 0;
                } else if (code[at] == OP_CONST && at + 3 <= size) {
                    const std::uint16_t index = u16At(at + 1);
                    if (index >= chunk.constants.size())
                        return -1;
                    const Object& constant = chunk.constants[index];
                    std::uint64_t high;
                    std::memcpy(&high, constant.Storage() + 8, 8);
                    if (high != 0)
                        return -1;
                    type = ScalarType(&constant);
                    std::memcpy(&piece.value, constant.Storage(), 8);
                    piece.entry = constant.TypeEntry();
                    length = 3;
                }
                // A body local a run left (no type entry) or a constant
                // without type entry stored into a field through a body local
                // that holds an instance: GETLOC local; SETPROP name; POP.
                std::size_t fieldLength = 0;
                const bool plain = type >= 2 && (piece.copy ? pushedByRun[piece.from] != 0 && converts == 0
                                                            : code[at] == OP_CONST && piece.entry == nullptr);
                const std::int32_t field = plain ? instanceFieldOf(at + length, OP_SETPROP, fieldLength) : -1;
                if (field >= 0 && at + length + 7 <= size && code[at + length + 6] == OP_POP &&
                    trace.instanceFields[field - kInstanceField].type == type) {
                    FusedOp value;
                    value.code = piece.copy ? kStepLoad : kStepConstant;
                    value.run = piece.copy ? kFusedLoad[type - 2] : &FusedConstant;
                    value.argument = piece.copy ? piece.from : piece.value;
                    value.type = type;
                    piece.run.ops.assign(1, value);
                    piece.run.type = type;
                    piece.kind = kPieceInstStore;
                    piece.copy = false;
                    piece.reg = trace.instanceFields[field - kInstanceField].reg;
                    piece.value = static_cast<std::uint64_t>(field - kInstanceField);
                    next = at + length + 7;
                    spent = 4;
                } else if (type != 0 && !piece.copy && at + length < size && code[at + length] != OP_SETLOC) {
                    // A literal that stays on the stack: a local of the body.
                    const std::int32_t index =
                        held.count == kMaxBodyLocals
                            ? -1
                            : newRegister(static_cast<std::uint16_t>(localCount + held.count), type, true);
                    if (index < 0)
                        return -1;
                    after.registers[after.count++] = static_cast<std::uint16_t>(index);
                    piece.kind = kPieceStore;
                    piece.reg = static_cast<std::uint16_t>(index);
                    next = at + length;
                    spent = 1;
                } else {
                    if (type == 0 || at + length + 4 > size || code[at + length] != OP_SETLOC ||
                        code[at + length + 3] != OP_POP)
                        return -1;
                    const std::int32_t index = storeInto(u16At(at + length + 1), type);
                    if (index < 0)
                        return -1;
                    piece.kind = kPieceStore;
                    piece.reg = static_cast<std::uint16_t>(index);
                    next = at + length + 4;
                    spent = 3 + converts;
                }
            }
            const std::size_t k = trace.pieces.size();
            trace.bodyRegisters.insert(trace.bodyRegisters.end(), held.registers, held.registers + kMaxBodyLocals);
            trace.pieces.push_back(std::move(piece));
            pieceAt[at - first] = static_cast<std::int32_t>(k);
            open.push_back(1);
            struct Close {
                std::vector<std::uint8_t>& open;
                std::size_t k;
                ~Close() {
                    if (k < open.size())
                        open[k] = 0;
                }
            } close{open, k};
            // Where a way goes on from `from` (instructions `used` spent up to
            // there): the next piece, or back to the head; -1 where it cannot.
            // A LOOP back to a piece whose ways are being translated is the
            // way back to an inner loop's head: it checks the limit (`check`).
            auto wayOn = [&](std::size_t from, Held& state, std::uint32_t& used, bool& check) -> std::int32_t {
                bool turn = false;
                bool inner = false;
                check = false;
                if (!follow(from, state, used, turn, inner))
                    return -1;
                if (turn)
                    return state.count == 0 ? 0 : -1;
                if (from == head)
                    return -1;  // back to the head without a LOOP
                const std::int32_t known = from < end ? pieceAt[from - first] : -1;
                if (inner && known > 0 && open[static_cast<std::size_t>(known)] != 0) {
                    const std::size_t j = static_cast<std::size_t>(known);
                    Held before;
                    before.count = trace.pieces[j].bodyLocals;
                    std::copy_n(trace.bodyRegisters.data() + j * kMaxBodyLocals, kMaxBodyLocals, before.registers);
                    if (!(before == state))
                        return -1;
                    check = true;
                    return known;
                }
                return self(self, from, state);
            };
            if (!condition) {
                bool check = false;
                const std::int32_t to = wayOn(next, after, spent, check);
                if (to < 0)
                    return -1;
                trace.pieces[k].ways[0] = LoopWay{to, spent, 0, false, check};
                return static_cast<std::int32_t>(k);
            }
            // JUMPFALSE at `next`: the ways on, the value kept on the stack up
            // to a POP; a JUMPFALSE met before that is decided by the value.
            for (int truth = 1; truth >= 0; --truth) {
                std::size_t way = next + 5 + (truth != 0 ? 0 : static_cast<std::size_t>(u32At(next + 1)));
                std::uint32_t used = spent;
                for (int steps = 0; steps < 8 && way + 5 <= size; ++steps) {
                    if (code[way] == OP_JUMP) {
                        way += 5 + static_cast<std::size_t>(u32At(way + 1));
                    } else if (code[way] == OP_JUMPFALSE) {
                        way += 5 + (truth != 0 ? 0 : static_cast<std::size_t>(u32At(way + 1)));
                    } else {
                        break;
                    }
                    ++used;
                }
                LoopWay taken{-1, used, way, true};
                if (way < size && code[way] == OP_POP) {
                    taken = LoopWay{-1, used + 1, way + 1, false};
                    Held state = held;
                    std::uint32_t on = used + 1;
                    const std::size_t piecesBefore = trace.pieces.size();
                    const std::size_t registersBefore = trace.slots.size();
                    bool check = false;
                    const std::int32_t to = wayOn(way + 1, state, on, check);
                    if (to >= 0) {
                        taken = LoopWay{to, on, 0, false, check};
                    } else {
                        // What the way translated is dropped again.
                        for (std::size_t dropped = piecesBefore; dropped < trace.pieces.size(); ++dropped)
                            pieceAt[trace.pieces[dropped].ip - first] = -1;
                        trace.pieces.resize(piecesBefore);
                        open.resize(piecesBefore);
                        trace.bodyRegisters.resize(piecesBefore * kMaxBodyLocals);
                        for (std::int32_t& index : registerOfSlot) {
                            if (index >= static_cast<std::int32_t>(registersBefore))
                                index = -1;
                        }
                        for (std::int32_t& index : registerOfField) {
                            if (index >= static_cast<std::int32_t>(registersBefore))
                                index = -1;
                        }
                        trace.slots.resize(registersBefore);
                        trace.types.resize(registersBefore);
                        trace.declared.resize(registersBefore);
                    }
                }
                // The stack would hold the tested local itself (or the
                // element read) there, not a value of the trace's.
                if (taken.push && (trace.pieces[k].kind == kPieceTest || trace.pieces[k].kind == kPieceElementTest))
                    return -1;
                trace.pieces[k].ways[truth] = taken;
            }
            return static_cast<std::int32_t>(k);
        }();
        if (result < 0)
            failedAt[at - first] = 1;
        return result;
    };
    trace.depth = localCount;
    const Held none;
    if (translate(translate, head, none) != 0)
        return false;
    // A trace that cannot come back to its head holds no turn.
    bool turns = false;
    for (const LoopPiece& piece : trace.pieces)
        turns = turns || piece.ways[0].to == 0 || piece.ways[1].to == 0;
    if (!turns)
        return false;
    // The walk registers, in a trace that stores into no field that could
    // hold an instance, calls nothing, and holds no field of their locals'
    // instances in registers.
    trace.walks = 0;
    for (std::size_t index = 0; index < trace.slots.size(); ++index) {
        if (trace.types[index] == kWalkType)
            trace.walks |= std::uint64_t{1} << index;
    }
    if (trace.walks != 0) {
        for (const LoopPiece& piece : trace.pieces) {
            if (piece.kind != kPieceRun && piece.kind != kPieceStore && piece.kind != kPieceTest &&
                piece.kind != kPieceLiteralTest && piece.kind != kPieceElementTest && piece.kind != kPieceElementLoad &&
                piece.kind != kPieceNullTest && piece.kind != kPieceWalk)
                return false;
        }
        for (const std::vector<LoopTrace::Field>* held : {&trace.fields, &trace.containers}) {
            for (const LoopTrace::Field& field : *held) {
                if (field.holder < localCount && registerOfSlot[field.holder] >= 0 &&
                    trace.types[static_cast<std::size_t>(registerOfSlot[field.holder])] == kWalkType)
                    return false;
            }
        }
    }
    // What a turn writes, and its bound.
    trace.written = 0;
    trace.typed = 0;
    trace.bound = 0;
    for (const LoopPiece& piece : trace.pieces) {
        const bool stores = piece.kind == kPieceStore || piece.kind == kPieceElementLoad ||
                            (piece.kind == kPieceRun && piece.run.end == kEndStore);
        if ((stores || (piece.kind == kPieceRun && piece.run.end == kEndStep)) && !trace.declared[piece.reg])
            trace.written |= std::uint64_t{1} << piece.reg;
        if (piece.kind == kPieceStore && piece.entry != nullptr)
            trace.typed |= std::uint64_t{1} << piece.reg;
        // A copy carries its type entry: both registers' entries are
        // followed.
        if (piece.kind == kPieceStore && piece.copy && !piece.converted)
            trace.typed |= (std::uint64_t{1} << piece.reg) | (std::uint64_t{1} << piece.from);
        trace.bound += std::max(piece.ways[0].spent, piece.ways[1].spent);
    }
    // A member of a struct keeps its own type entry whatever a store into
    // it carries: no member register stored follows one (a copy read out
    // of it after a store would carry the store's). The members stored are
    // written back apart from the locals (WriteBackWalks).
    trace.members = 0;
    for (std::size_t index = 0; index < trace.fields.size(); ++index) {
        const std::int32_t reg = registerOfField[index];
        if (trace.fields[index].holder == kUpvalueHolder || trace.fields[index].slot >= 0 || reg < 0)
            continue;
        const std::uint64_t bit = std::uint64_t{1} << reg;
        if ((trace.typed & trace.written & bit) != 0)
            return false;
        trace.members |= trace.written & bit;
    }
    // (Nor is a member stored copied into an element: its value there would
    // go without the entry the member keeps.)
    for (const LoopPiece& piece : trace.pieces) {
        if (piece.copy && piece.from < kMaxLoopRegisters && (trace.members >> piece.from & 1) != 0)
            return false;
    }
    trace.written &= ~trace.members;
    trace.walks |= trace.members;
    // A body local copied through a conversion to its own type is that
    // value only where it never holds a type entry (a conversion could
    // change what one holds).
    for (const LoopPiece& piece : trace.pieces) {
        if (piece.converted && (trace.typed & (std::uint64_t{1} << piece.from)) != 0)
            return false;
    }
    // A run's element reads become calls of FusedElement with what they read.
    std::size_t reads = 0;
    for (const LoopPiece& piece : trace.pieces) {
        for (const FusedOp& step : piece.run.ops)
            reads += step.code == kStepElement || step.code == kStepElementOfRow || step.code == kStepLength ? 1 : 0;
    }
    trace.reads.reserve(reads);
    if (reads != 0)
        trace.frame = std::make_unique<TraceFrame>();
    for (LoopPiece& piece : trace.pieces) {
        for (FusedOp& step : piece.run.ops) {
            if (step.code != kStepElement && step.code != kStepElementOfRow && step.code != kStepLength)
                continue;
            trace.reads.push_back(TraceRead{&chunk, trace.frame.get(), static_cast<std::size_t>(step.argument >> 32),
                                            static_cast<std::uint16_t>(step.argument),
                                            static_cast<std::uint8_t>(step.argument >> 16),
                                            static_cast<std::uint8_t>(step.argument >> 24)});
            TraceRead& read = trace.reads.back();
            if (read.container >= kHeldContainer && read.container < kFieldRegister) {
                const LoopTrace::Field& held = trace.containers[read.container - kHeldContainer];
                read.container = held.holder;
                read.field = held.slot;
                read.shape = held.shape;
            }
            step.run = step.code == kStepElementOfRow ? &FusedElementOfRow
                       : step.code == kStepLength     ? &FusedLength
                       : read.field >= 0              ? &FusedHeldElement
                                                      : &FusedElement;
            step.code = kStepCall;
            step.argument = reinterpret_cast<std::uint64_t>(&trace.reads.back());
        }
    }
    // The fields read through body locals that hold an instance, and those
    // locals' registers; the holders of the fields held in registers.
    for (LoopPiece& piece : trace.pieces) {
        for (FusedOp& step : piece.run.ops) {
            if (step.code == kStepCall && (step.run == &FusedInstanceField || step.run == &FusedWalkField))
                step.argument = reinterpret_cast<std::uint64_t>(&trace.instanceFields[step.argument]);
        }
        if (piece.kind == kPieceInstLoad)
            trace.instances |= std::uint64_t{1} << piece.reg;
    }
    for (const LoopTrace::Field& field : trace.fields) {
        if (trace.instances != 0 && field.holder != kUpvalueHolder &&
            std::find(trace.fieldHolders.begin(), trace.fieldHolders.end(), field.holder) == trace.fieldHolders.end())
            trace.fieldHolders.push_back(field.holder);
    }
    for (LoopPiece& piece : trace.pieces) {
        const bool stores = piece.kind == kPieceStore || piece.kind == kPieceElementLoad ||
                            (piece.kind == kPieceRun && (piece.run.end == kEndStore || piece.run.end == kEndPush));
        piece.tracksEntry = stores && (trace.typed & (std::uint64_t{1} << piece.reg)) != 0;
        piece.carries = piece.kind == kPieceStore && piece.copy && !piece.converted;
        // A trace's steps call the typed functions of the divisions that
        // the lane's runs divide in line (their turns have kernels of them).
        for (FusedOp& step : piece.run.ops) {
            if (DividesInLine(step.code))
                step.code = kStepCall;
        }
        // The runs' steps, the index runs' included, end with kStepEnd.
        FusedOp end;
        end.code = kStepEnd;
        piece.run.ops.push_back(end);
    }
    CompileTurn(trace, false);
    CompileTurn(trace, true);
    return true;
}

// The operands a typed step's function takes from the top of the
// registers (and leaves its result in place of): 2 for an operator, an
// element of a row or a built-in function of two reals, 1 for a
// conversion, a negation, an element read or a built-in function of one
// real, 0 for any other.
std::size_t StepOperands(FusedFunction run) noexcept {
    if (InTable(kFusedBinary, run))
        return 2;
    if (InTable(kFusedConvert, run) || std::find(kFusedNegate.begin(), kFusedNegate.end(), run) != kFusedNegate.end())
        return 1;
    if (run == &FusedElementOfRow || run == &FusedRealPair)
        return 2;
    if (run == &FusedReal)
        return 1;
    return run == &FusedElement || run == &FusedHeldElement || run == &FusedLength || run == &FusedInstanceField ||
                   run == &FusedWalkField
               ? 1
               : 0;
}

// Whether `run` is the conversion of a plain scalar of type `from` to
// `to`, which the turn then does in line.
bool ConversionOf(FusedFunction run, std::uint8_t& from, std::uint8_t& to) noexcept {
    for (std::size_t row = 0; run != nullptr && row < kFusedConvert.size(); ++row) {
        for (std::size_t column = 0; column < kFusedConvert[row].size(); ++column) {
            if (kFusedConvert[row][column] == run) {
                from = static_cast<std::uint8_t>(row + 2);
                to = static_cast<std::uint8_t>(column);
                return true;
            }
        }
    }
    return false;
}

// The operation of an operator step (its register form and constant form
// included), kTurnCodes where there is none.
std::uint8_t TurnOperator(std::uint8_t step) noexcept {
    if (step >= kStepAddLrealConstant && step <= kStepLessLintConstant)
        step = static_cast<std::uint8_t>(step - kConstantOperand);
    else if (step >= kStepAddLrealRegister && step <= kStepLessLintRegister)
        step = static_cast<std::uint8_t>(step - kRegisterOperand);
    switch (step) {
#define QV_TURN_OPERATOR(name, ...) \
    case kStep##name: return kTurn##name;
        QV_TURN_OPERATORS(QV_TURN_OPERATOR)
#undef QV_TURN_OPERATOR
        case kStepLintToLreal: return kTurnLintToLreal;
        case kStepDintToLint: return kTurnDintToLint;
        case kStepLintToDint: return kTurnLintToDint;
        default: return kTurnCodes;
    }
}

// The operation running a typed operator's step in line, kTurnCodes where
// there is none.
std::uint8_t TurnKernel(FusedFunction run) noexcept {
#define QV_TURN_KERNEL(name, T, type, opcode)                                                \
    if (run == kFusedBinary[static_cast<std::size_t>(type) - 2][FusedOperatorIndex(opcode)]) \
        return kTurn##name;
    QV_TURN_KERNELS(QV_TURN_KERNEL)
#undef QV_TURN_KERNEL
    return kTurnCodes;
}

// The test that branches as an operator's truth would, kTurnCodes where
// the operator is no comparison.
std::uint8_t TurnTest(std::uint8_t code) noexcept {
    switch (code) {
#define QV_TURN_TEST(name, ...) \
    case kTurn##name: return kTurnIf##name;
        QV_TURN_TESTS(QV_TURN_TEST)
#undef QV_TURN_TEST
        default: return kTurnCodes;
    }
}

// Compiles a trace's turn into one list of register operations: each
// run's steps become operations on the registers its stack would hold (a
// load reads the loop's register itself, a constant its own register),
// the last writing the stored register; a piece that holds a step with
// no operation of its own is run as the pieces one by one run it. The
// instructions each way spends are counted where control leaves the
// straight line of pieces (a branch, a jump, the way back to a head, a
// way out) or a refusal leaves the trace. `marked`: each store is followed
// by the mark of the register it wrote (into `markedOps`). Leaves the list
// empty where the registers do not fit.
void CompileTurn(LoopTrace& trace, bool marked) {
    std::vector<TurnOp>& compiled = marked ? trace.markedOps : trace.ops;
    compiled.clear();
    trace.constants.clear();
    trace.stores = 0;
    for (const LoopPiece& piece : trace.pieces) {
        if (piece.kind == kPieceStore || piece.kind == kPieceElementLoad ||
            (piece.kind == kPieceRun && piece.run.end == kEndStore))
            trace.stores |= std::uint64_t{1} << piece.reg;
    }
    // (A member register is written back whatever was stored.)
    trace.stores &= ~trace.members;
    const std::size_t count = trace.slots.size();
    const std::size_t pieceCount = trace.pieces.size();
    const std::size_t temps = count;
    const std::size_t constantBase = count + kMaxRegisters;
    std::vector<TurnOp> ops;
    std::vector<std::uint64_t> constants;
    std::vector<std::uint32_t> at(pieceCount, 0);
    struct Fix {
        std::size_t op;
        int way;
        std::size_t piece;
    };
    std::vector<Fix> fixes;
    auto isCondition = [](const LoopPiece& piece) {
        return piece.kind == kPieceTest || piece.kind == kPieceLiteralTest || piece.kind == kPieceElementTest ||
               piece.kind == kPieceNullTest || (piece.kind == kPieceRun && piece.run.end == kEndJumpFalse);
    };
    // The ways into each piece.
    std::vector<std::uint32_t> into(pieceCount, 0);
    for (const LoopPiece& piece : trace.pieces) {
        for (int way = 0; way < (isCondition(piece) ? 2 : 1); ++way) {
            if (piece.ways[way].to > 0)
                ++into[static_cast<std::size_t>(piece.ways[way].to)];
        }
    }
    bool fits = true;
    auto constant = [&](std::uint64_t value) -> std::uint8_t {
        std::size_t index = 0;
        while (index < constants.size() && constants[index] != value)
            ++index;
        if (index == constants.size())
            constants.push_back(value);
        if (constantBase + index >= kMaxTurnRegisters) {
            fits = false;
            return 0;
        }
        return static_cast<std::uint8_t>(constantBase + index);
    };
    // A run's steps as operations; the register of its value, or -1 (and
    // nothing added) where a step has no operation.
    auto compileRun = [&](const LoopPiece& piece, std::size_t k, std::uint32_t pending) -> int {
        const std::size_t mark = ops.size();
        std::uint8_t stack[kMaxRegisters];
        std::size_t depth = 0;
        auto fail = [&]() {
            ops.resize(mark);
            return -1;
        };
        for (const FusedOp& step : piece.run.ops) {
            const std::uint8_t code = step.code;
            if (code == kStepEnd)
                break;
            TurnOp op;
            op.piece = static_cast<std::uint16_t>(k);
            op.pending = pending;
            if (code == kStepLoad || code == kStepConstant) {
                if (depth == kMaxRegisters || (code == kStepLoad && step.argument >= count))
                    return fail();
                stack[depth++] = code == kStepLoad ? static_cast<std::uint8_t>(step.argument) : constant(step.argument);
                continue;
            }
            const bool twoRegisters = (code >= kStepAddLreal && code <= kStepLessLint) ||
                                      (code >= kStepGreaterLreal && code <= kStepNotEqualDint);
            const bool withConstant = code >= kStepAddLrealConstant && code <= kStepLessLintConstant;
            const bool withRegister = code >= kStepAddLrealRegister && code <= kStepLessLintRegister;
            const bool converts = code >= kStepLintToLreal && code <= kStepLintToDint;
            std::size_t operands = 0;
            if (twoRegisters) {
                op.code = TurnOperator(code);
                operands = 2;
            } else if (withConstant || withRegister) {
                op.code = TurnOperator(code);
                if (withRegister && step.argument >= count)
                    return fail();
                op.b = withConstant ? constant(step.argument) : static_cast<std::uint8_t>(step.argument);
                operands = 1;
            } else if (converts) {
                op.code = TurnOperator(code);
                operands = 1;
            } else if (code == kStepCall && (step.run == &FusedElement || step.run == &FusedElementOfRow) &&
                       reinterpret_cast<const TraceRead*>(step.argument)->field < 0) {
                const auto* read = reinterpret_cast<const TraceRead*>(step.argument);
                operands = step.run == &FusedElement ? 1 : 2;
                op.code = operands == 1 ? kTurnElement : kTurnElementOfRow;
                op.slot = read->container;
                op.index = read->indexType;
                op.type = read->type;
                op.argument = read->next;
            } else if (std::uint8_t from = 0, to = 0; code == kStepCall && ConversionOf(step.run, from, to)) {
                // An integer's conversion to an integer or an LREAL: its
                // pattern (the value extended by its sign or by zeros),
                // the low bytes of the target's size kept.
                op.code = kTurnConvert;
                op.type = from;
                op.index = to;
                if (IsIntegerType(from) && (IsIntegerType(to) || to == static_cast<std::uint8_t>(TypeId::LREAL))) {
                    const bool real = to == static_cast<std::uint8_t>(TypeId::LREAL);
                    op.code = IsSignedType(from) ? (real ? kTurnWidenToLreal : kTurnWiden)
                                                 : (real ? kTurnWidenUnsignedToLreal : kTurnWidenUnsigned);
                    op.b = static_cast<std::uint8_t>(64 - 8 * kElementSizes[from]);
                    op.argument = real || kElementSizes[to] == 8 ? ~std::uint64_t{0}
                                                                 : (std::uint64_t{1} << (8 * kElementSizes[to])) - 1;
                }
                operands = 1;
            } else if (code == kStepCall && step.run != nullptr && StepOperands(step.run) != 0) {
                operands = StepOperands(step.run);
                op.code = operands == 2 ? kTurnCall2 : kTurnCall1;
                if (operands == 2 && TurnKernel(step.run) != kTurnCodes)
                    op.code = TurnKernel(step.run);
                if (step.run == &FusedWalkField)
                    op.code = kTurnWalkField;
                op.call = step.run;
                op.argument = step.argument;
            } else {
                return fail();
            }
            if (depth < operands || op.code == kTurnCodes)
                return fail();
            if (operands == 2) {
                op.a = stack[depth - 2];
                op.b = stack[depth - 1];
                --depth;
            } else {
                op.a = stack[depth - 1];
            }
            op.d = static_cast<std::uint8_t>(temps + depth - 1);
            stack[depth - 1] = op.d;
            ops.push_back(op);
        }
        // The element reads whose value an operator takes next.
        for (std::size_t e = mark; e < ops.size(); ++e) {
            if (ops[e].code != kTurnElement && ops[e].code != kTurnElementOfRow)
                continue;
            for (std::size_t user = e + 1; user < ops.size(); ++user) {
                const std::uint8_t c = ops[user].code;
                const bool binary = c < kTurnLintToLreal || c == kTurnCall2;
                if (ops[user].a == ops[e].d || (binary && ops[user].b == ops[e].d)) {
                    if (binary)
                        ops[e].flags |= kElementOperand;
                    break;
                }
                if (ops[user].d == ops[e].d)
                    break;
            }
        }
        // A step's run leaves no value (its local is the register stepped).
        if (depth == 0 && piece.run.end == kEndStep && fits)
            return 0;
        if (depth != 1 || !fits)
            return fail();
        return stack[0];
    };
    std::uint32_t pending = 0;  // spent since the last operation that counted
    auto mark = [&](std::uint16_t reg) {
        if (!marked)
            return;
        TurnOp op;
        op.code = kTurnMark;
        op.argument = std::uint64_t{1} << reg;
        ops.push_back(op);
    };
    // The way on from piece k as operations; true where it goes on to the
    // next piece with nothing added (its instructions counted later).
    auto emitWay = [&](const LoopWay& way, std::size_t k, std::uint8_t truth, bool straight) -> bool {
        TurnOp op;
        op.piece = static_cast<std::uint16_t>(k);
        op.spent[0] = pending + way.spent;
        if (way.to > 0 && !way.check) {
            if (straight && static_cast<std::size_t>(way.to) == k + 1 && into[k + 1] == 1) {
                pending += way.spent;
                return true;
            }
            op.code = kTurnJump;
            fixes.push_back(Fix{ops.size(), 0, static_cast<std::size_t>(way.to)});
        } else if (way.to >= 0) {
            op.code = kTurnBack;
            op.piece = static_cast<std::uint16_t>(way.to);
            fixes.push_back(Fix{ops.size(), 0, static_cast<std::size_t>(way.to)});
        } else {
            op.code = kTurnExit;
            op.argument = way.exitIp;
            op.up = way.push;
            op.a = truth;
        }
        ops.push_back(op);
        return false;
    };
    for (std::size_t k = 0; k < pieceCount; ++k) {
        const LoopPiece& piece = trace.pieces[k];
        at[k] = static_cast<std::uint32_t>(ops.size());
        // Only the piece before leads here, straight on: its count goes on.
        const bool carried = k > 0 && into[k] == 1 && !isCondition(trace.pieces[k - 1]) &&
                             trace.pieces[k - 1].ways[0].to == static_cast<std::int32_t>(k) &&
                             !trace.pieces[k - 1].ways[0].check;
        if (!carried)
            pending = 0;
        int truth = -1;  // the register of a condition's value
        std::uint8_t negated = 0;
        bool compiled = false;
        if (piece.kind == kPieceRun) {
            const int result = compileRun(piece, k, pending);
            if (result >= 0) {
                compiled = true;
                const std::uint8_t reg = static_cast<std::uint8_t>(piece.reg);
                switch (piece.run.end) {
                    case kEndStore:
                    case kEndPush: {
                        if (ops.size() > at[k] && ops.back().d == result && static_cast<std::size_t>(result) >= temps &&
                            static_cast<std::size_t>(result) < constantBase) {
                            ops.back().d = reg;
                        } else {
                            TurnOp move;
                            move.code = kTurnMove;
                            move.d = reg;
                            move.a = static_cast<std::uint8_t>(result);
                            ops.push_back(move);
                        }
                        if (piece.tracksEntry) {
                            TurnOp entry;
                            entry.code = kTurnEntry;
                            entry.d = reg;
                            ops.push_back(entry);
                        }
                        if (piece.run.end == kEndStore)
                            mark(piece.reg);
                        break;
                    }
                    case kEndStep: {
                        TurnOp step;
                        step.d = reg;
                        step.up = piece.run.up;
                        step.type = piece.run.type;
                        if (piece.run.type == static_cast<std::uint8_t>(TypeId::LINT)) {
                            step.code = kTurnStepLint;
                            step.argument = piece.run.up ? 1 : ~std::uint64_t{0};
                        } else {
                            step.code = kTurnStep;
                        }
                        ops.push_back(step);
                        break;
                    }
                    default: truth = result; break;
                }
            }
        } else if (piece.kind == kPieceStore) {
            compiled = true;
            TurnOp store;
            store.d = static_cast<std::uint8_t>(piece.reg);
            store.code = piece.carries && piece.tracksEntry ? kTurnCopy : kTurnMove;
            store.a = piece.copy ? static_cast<std::uint8_t>(piece.from) : constant(piece.value);
            ops.push_back(store);
            if (piece.tracksEntry && !piece.carries) {
                TurnOp entry;
                entry.code = kTurnEntry;
                entry.d = store.d;
                entry.entry = piece.entry;
                ops.push_back(entry);
            }
            mark(piece.reg);
        } else if (piece.kind == kPieceTest) {
            compiled = true;
            truth = piece.from;
            negated = piece.negated;
        } else if (piece.kind == kPieceNullTest || piece.kind == kPieceWalk) {
            compiled = true;
            TurnOp walk;
            walk.code = piece.kind == kPieceNullTest ? kTurnNull : piece.fieldSlot < 0 ? kTurnMove : kTurnWalk;
            walk.piece = static_cast<std::uint16_t>(k);
            walk.pending = pending;
            walk.a = static_cast<std::uint8_t>(piece.from);
            walk.d = static_cast<std::uint8_t>(piece.kind == kPieceNullTest ? temps : piece.reg);
            walk.type = piece.negated;
            walk.slot = static_cast<std::uint16_t>(piece.fieldSlot);
            walk.argument = piece.value;
            if (piece.kind == kPieceNullTest && piece.fieldSlot >= 0) {
                // The field first, into the register the test reads.
                TurnOp field = walk;
                field.code = kTurnWalk;
                field.type = 0;
                ops.push_back(field);
                walk.a = walk.d;
            }
            ops.push_back(walk);
            if (piece.kind == kPieceNullTest)
                truth = static_cast<int>(temps);
        } else if (piece.kind == kPieceElementTest || piece.kind == kPieceElementLoad ||
                   piece.kind == kPieceElementStep || piece.kind == kPieceElementStore) {
            // The position (a register, or a run computing it), then the
            // element's own operation.
            const int position = piece.indexRun ? compileRun(piece, k, pending) : piece.indexFrom;
            if (position >= 0 && fits) {
                compiled = true;
                TurnOp element;
                element.piece = static_cast<std::uint16_t>(k);
                element.pending = pending;
                element.slot = piece.container;
                element.index = piece.indexType;
                element.a = static_cast<std::uint8_t>(position);
                element.type = piece.valueType;
                element.argument = piece.readNext;
                if (piece.kind == kPieceElementTest) {
                    element.code = kTurnElement;
                    element.flags = kElementTest | (piece.negated != 0 ? kElementNegated : 0);
                    element.d = static_cast<std::uint8_t>(temps);
                    truth = static_cast<int>(temps);
                    ops.push_back(element);
                } else if (piece.kind == kPieceElementLoad) {
                    element.code = kTurnElement;
                    element.d = static_cast<std::uint8_t>(piece.reg);
                    ops.push_back(element);
                    if (piece.tracksEntry) {
                        TurnOp entry;
                        entry.code = kTurnEntry;
                        entry.d = element.d;
                        ops.push_back(entry);
                    }
                    mark(piece.reg);
                } else if (piece.kind == kPieceElementStep) {
                    element.code = piece.container >= kHeldContainer ? kTurnHeldElementStep : kTurnElementStep;
                    element.argument = piece.value;
                    ops.push_back(element);
                } else {
                    element.code = kTurnElementStore;
                    element.b = piece.copy ? static_cast<std::uint8_t>(piece.from) : constant(piece.value);
                    element.flags = piece.copy ? kElementCopy : piece.entry == nullptr ? kElementPlain : 0;
                    if (piece.valueType < 1 || piece.valueType > 11)
                        element.flags = 0;
                    ops.push_back(element);
                }
            }
        }
        if (!compiled) {
            TurnOp whole;
            whole.code = kTurnPiece;
            whole.piece = static_cast<std::uint16_t>(k);
            whole.pending = pending;
            whole.d = static_cast<std::uint8_t>(temps);
            ops.push_back(whole);
            if (isCondition(piece))
                truth = static_cast<int>(temps);
            if (piece.kind == kPieceElementLoad || (piece.kind == kPieceRun && piece.run.end == kEndStore))
                mark(piece.reg);
        }
        if (piece.kind == kPieceLiteralTest) {
            // A known truth: one way.
            emitWay(piece.ways[(piece.value & 0xFF) != 0 ? 1 : 0], k, constant(piece.value), false);
        } else if (isCondition(piece)) {
            // A comparison whose truth only decides the branch branches
            // itself.
            const bool pushes = piece.ways[0].push || piece.ways[1].push;
            if (!pushes && piece.kind == kPieceRun && compiled && ops.size() > at[k] && ops.back().d == truth &&
                TurnTest(ops.back().code) != kTurnCodes && static_cast<std::size_t>(truth) >= temps) {
                ops.back().code = TurnTest(ops.back().code);
            } else if (!pushes && piece.kind == kPieceNullTest && ops.size() > at[k] && ops.back().code == kTurnNull) {
                ops.back().code = kTurnIfNull;
            } else {
                TurnOp test;
                test.code = kTurnBranch;
                test.a = static_cast<std::uint8_t>(truth);
                test.type = negated;
                ops.push_back(test);
            }
            const std::size_t branch = ops.size() - 1;
            for (int way = 0; way < 2; ++way) {
                const LoopWay& taken = piece.ways[way];
                if (taken.to > 0 && !taken.check) {
                    ops[branch].spent[way] = pending + taken.spent;
                    fixes.push_back(Fix{branch, way, static_cast<std::size_t>(taken.to)});
                }
            }
            for (int way = 0; way < 2; ++way) {
                const LoopWay& taken = piece.ways[way];
                if (taken.to > 0 && !taken.check)
                    continue;
                ops[branch].to[way] = static_cast<std::uint32_t>(ops.size());
                emitWay(taken, k, static_cast<std::uint8_t>(truth), false);
            }
        } else {
            emitWay(piece.ways[0], k, 0, true);
        }
        if (!fits || ops.size() > 4096)
            return;
    }
    for (const Fix& fix : fixes)
        ops[fix.op].to[fix.way] = at[fix.piece];
    compiled = std::move(ops);
    trace.constants = std::move(constants);
}

[[gnu::noinline]] Object* TraceFieldHome(const LoopTrace::Field& field, const FusedChain& chain) noexcept;

// The container of a trace's element store held by a field or captured
// variable (an entry of its `containers`), found again: what the field or
// the captured variable holds itself; null where there is none or it
// holds a reference.
inline Object* TraceContainerHome(const LoopTrace::Field& held, const FusedChain& chain) noexcept {
    if (held.holder != kUpvalueHolder)
        return TraceFieldHome(held, chain);
    if (chain.frame == nullptr)
        return nullptr;
    const auto& upvalues = chain.frame->Captured();
    const auto index = static_cast<std::size_t>(held.slot);
    Object* home = index < upvalues.size() && upvalues[index] != nullptr ? upvalues[index]->GetLocation() : nullptr;
    return home != nullptr && !IsReference(home) ? home : nullptr;
}

// The container of a trace's element store or step: the container local
// (a plain reference followed), or the one a captured variable or a field
// holds, found again; null where there is none.
inline Object* TracePieceContainer(const LoopTrace& trace, const LoopPiece& piece, const FusedChain& chain) noexcept {
    if (piece.container >= kHeldContainer)
        return TraceContainerHome(trace.containers[piece.container - kHeldContainer], chain);
    Object* const local = &chain.values[chain.base + piece.container];
    if (IsReference(local) && local->TypeEntry() != nullptr)
        return nullptr;
    return Follow(local);
}

// The position a trace piece reads or stores at: its index register, or
// what its run computes; false where the run refuses.
[[gnu::always_inline]] inline bool PieceIndex(const LoopPiece& piece, std::uint64_t* registers, std::uint64_t& index) {
    index = registers[piece.indexFrom];
    if (!piece.indexRun)
        return true;
    std::uint64_t scratch[kMaxRegisters];
    if (!ExecuteSteps<true>(piece.run, nullptr, 0, scratch, registers))
        return false;
    index = scratch[0];
    return true;
}

// An element store of a loop trace as the fast subscript step does it,
// its value, container reference and index put above the stack; false,
// with nothing changed, where that step would refuse it (the general step
// then does it, or fails, from the piece's first instruction on). A list's
// elements must be packed: a whole element may be a register's local.
// `stored` tells the registers stored into so far, `entries` their type
// entries where tracked.
template <bool kRow>
[[gnu::noinline]] bool StoreTraceElementAt(const ByteCode& chunk, const LoopTrace& trace, const LoopPiece& piece,
                                           const FusedChain& chain, std::uint64_t* registers,
                                           IQvMeasTypeEntry* const* entries, std::uint64_t stored, std::uint64_t index);

template <bool kRow>
[[gnu::noinline]] bool StoreTraceElement(const ByteCode& chunk, const LoopTrace& trace, const LoopPiece& piece,
                                         const FusedChain& chain, std::uint64_t* registers,
                                         IQvMeasTypeEntry* const* entries, std::uint64_t stored) {
    std::uint64_t index = 0;
    if (!PieceIndex(piece, registers, index))
        return false;
    return StoreTraceElementAt<kRow>(chunk, trace, piece, chain, registers, entries, stored, index);
}

// StoreTraceElement with the position computed (`index`).
template <bool kRow>
bool StoreTraceElementAt(const ByteCode& chunk, const LoopTrace& trace, const LoopPiece& piece, const FusedChain& chain,
                         std::uint64_t* registers, IQvMeasTypeEntry* const* entries, std::uint64_t stored,
                         std::uint64_t index) {
    Object* const values = chain.values;
    Object* container = TracePieceContainer(trace, piece, chain);
    if (container == nullptr)
        return false;
    if constexpr (kRow) {
        // The row where it lies, as the subscript's read finds it: an
        // element of a list that is no reference.
        if (container->Manager() != &ListManager)
            return false;
        auto* rows = static_cast<ListRecord*>(LoadPointer(container));
        std::uint64_t position = registers[piece.rowFrom];
        if (piece.rowType == static_cast<std::uint8_t>(TypeId::DINT))
            position = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(position)));
        // Rows other copies share are left to the general step, which
        // gives this copy rows of its own before it writes one.
        if (rows == nullptr || rows->Shared() || rows->IsPacked() || position >= rows->Size())
            return false;
        container = rows->At(static_cast<std::uint32_t>(position));
        if (container == nullptr || IsReference(container))
            return false;
    }
    std::uint8_t element = 0;  // an owned vector's
    if (container->Manager() == &ListManager) {
        auto* list = static_cast<ListRecord*>(LoadPointer(container));
        if (list == nullptr || !list->IsPacked())
            return false;
    } else {
        element = kOwnedVectors.ElementOf(container->Manager());
    }
    const std::size_t top = chain.top;
    Bits16 bits;
    std::memset(bits.bytes, 0, 16);
    IQvMeasTypeEntry* entry = piece.entry;
    if (piece.copy) {
        const std::size_t from = piece.from;
        const std::uint64_t bit = std::uint64_t{1} << from;
        std::memcpy(bits.bytes, &registers[from], 8);
        entry = (stored & bit) != 0 && (trace.typed & bit) == 0 ? nullptr : entries[from];
    } else {
        std::memcpy(bits.bytes, &piece.value, 8);
    }
    // A number of an owned vector's own type, without type entry, at a DINT
    // or LINT position within it: its bytes written in place, as the
    // subscript's step writes them.
    if (element == piece.valueType && element >= 1 && element <= 11 && entry == nullptr &&
        kElementSizes[element] <= 8 &&
        (piece.indexType == static_cast<std::uint8_t>(TypeId::DINT) ||
         piece.indexType == static_cast<std::uint8_t>(TypeId::LINT))) {
        const std::uint64_t position =
            piece.indexType == static_cast<std::uint8_t>(TypeId::DINT)
                ? static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(index)))
                : index;
        const auto holder = LoadHolder<OwnedVectorHolder>(container);
        if (holder.data != nullptr && position < holder.count) {
            CopyScalarBytes(
                static_cast<unsigned char*>(holder.data) + static_cast<std::size_t>(position) * kElementSizes[element],
                bits.bytes, kElementSizes[element]);
            return true;
        }
    }
    PutScalarBytes(values[top], piece.valueType, bits);
    if (entry != nullptr)
        Object::ReplaceTypeEntry(values[top], entry);
    // The slots above the stack may still hold what a pop left there.
    if (!Overwritable(&values[top + 1])) [[unlikely]]
        ReleaseInPlace(values[top + 1]);
    PutReference(values[top + 1], container);
    std::memset(bits.bytes, 0, 16);
    std::memcpy(bits.bytes, &index, 8);
    PutScalarBytes(values[top + 2], piece.indexType, bits);
    std::size_t moved = top + 3;
    const bool done = FastSubscript(values, moved, chain.base, true, chunk, piece.ip);
    DropTypeEntry(values[top]);
    return done;
}

// An element step of a loop trace's piece, done as the lane's step does
// it (StepElementOf); false, with nothing changed, where that step refuses
// (the general steps then do it, or fail, from the piece's first
// instruction on).
template <bool kRow>
[[gnu::noinline]] bool StepTraceElement(const LoopTrace& trace, const LoopPiece& piece, const FusedChain& chain,
                                        std::uint64_t* registers) {
    Object* container = TracePieceContainer(trace, piece, chain);
    if (container == nullptr)
        return false;
    if constexpr (kRow) {
        // The row where it lies, as the subscript's read finds it (see
        // StoreTraceElementAt); rows other copies share are left to the
        // general step.
        if (container->Manager() != &ListManager)
            return false;
        const auto* rows = static_cast<const ListRecord*>(LoadPointer(container));
        std::uint64_t row = registers[piece.rowFrom];
        if (piece.rowType == static_cast<std::uint8_t>(TypeId::DINT))
            row = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(row)));
        if (rows == nullptr || rows->Shared() || rows->IsPacked() || row >= rows->Size())
            return false;
        container = const_cast<Object*>(rows->WholeAt(static_cast<std::uint32_t>(row)));
        if (container == nullptr || IsReference(container))
            return false;
    }
    std::uint64_t index = 0;
    if (!PieceIndex(piece, registers, index))
        return false;
    // A DINT or LINT position (a negative one lies past every end).
    std::uint64_t position = index;
    if (piece.indexType == static_cast<std::uint8_t>(TypeId::DINT))
        position = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(index)));
    else if (piece.indexType != static_cast<std::uint8_t>(TypeId::LINT))
        return false;
    return StepElementOf(container, position, static_cast<std::uint16_t>(piece.value), nullptr);
}

// An element read of a loop trace (a test or a store into a register):
// the element read as the fast subscript step reads it (its container
// reference and index put above the stack), its 8 storage bytes in
// `read`; false, with nothing changed, where that step would refuse the
// read or the element is no plain value of the piece's type without type
// entry (the general steps then do it, or fail, from the piece's first
// instruction on). A list's elements must be packed, as for a store.
// The element of container local `container` at `index` (of `indexType`)
// read as the fast subscript step at the subscript ending before `next`
// reads it, into `read`: a test's truth, or the 8 storage bytes of a plain
// value of `type` without type entry; false, with nothing changed, where
// that step would refuse the read or the element is another. A list's
// elements must be packed, as for a store.
// A number of a packed list or an owned vector at a DINT or LINT position
// (its bits in `index`) within it, read where it lies as the subscript's
// step reads it: a BOOL's 1 or 0 for a test, else the element's own bytes,
// the rest zero, where it is of `type` and carries no type entry. 1 when
// read, 0 where the element is of another kind (the step refuses it too),
// -1 where the subscript's step must look (another container or index, a
// position outside).
[[gnu::always_inline]] inline int ReadNumberInPlace(const Object* held, std::uint64_t index, std::uint8_t indexType,
                                                    std::uint8_t type, bool test, std::uint64_t& read,
                                                    bool anyEntry = false) noexcept {
    std::uint64_t position;
    if (indexType == static_cast<std::uint8_t>(TypeId::DINT))
        position = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(index)));
    else if (indexType == static_cast<std::uint8_t>(TypeId::LINT))
        position = index;
    else
        return -1;
    const unsigned char* bytes;
    std::uint8_t element;
    if (held->Manager() == &ListManager) {
        auto* list = static_cast<ListRecord*>(LoadPointer(held));
        bytes = list != nullptr ? list->PackedWithin(position) : nullptr;
        if (bytes == nullptr)
            return -1;
        element = list->PackedType();
        if (!test && !anyEntry && list->PackedEntryAt(static_cast<std::uint32_t>(position)) != nullptr)
            return 0;
    } else {
        element = kOwnedVectors.ElementOf(held->Manager());
        if (element == 0 || element > 11)
            return -1;
        const auto holder = LoadHolder<OwnedVectorHolder>(held);
        if (holder.data == nullptr || position >= holder.count)
            return -1;
        bytes = static_cast<const unsigned char*>(holder.data) +
                static_cast<std::size_t>(position) * kElementSizes[element];
    }
    if (test) {
        if (element != static_cast<std::uint8_t>(TypeId::BOOL))
            return 0;
        read = bytes[0] != 0 ? 1 : 0;
        return 1;
    }
    if (element != type || type < 1 || type > 11)
        return 0;
    std::uint64_t bits = 0;
    CopyScalarBytes(reinterpret_cast<unsigned char*>(&bits), bytes, kElementSizes[type]);
    read = bits;
    return 1;
}

// ReadElement through the subscript's step: the container and the index
// pushed above the top, the element read as that step reads it.
[[gnu::noinline]] bool ReadElementByStep(const ByteCode& chunk, Object* values, std::size_t base, std::size_t top,
                                         Object* held, std::uint64_t index, std::uint8_t indexType, std::uint8_t type,
                                         bool test, std::size_t next, std::uint64_t& read) {
    if (held->Manager() == &ListManager) {
        auto* list = static_cast<ListRecord*>(LoadPointer(held));
        if (list == nullptr || !list->IsPacked())
            return false;
    } else if (kOwnedVectors.ElementOf(held->Manager()) == 0) {
        return false;
    }
    // The slots above the stack may still hold what a pop left there.
    if (!Overwritable(&values[top])) [[unlikely]]
        ReleaseInPlace(values[top]);
    PutReference(values[top], held);
    Bits16 bits;
    std::memset(bits.bytes, 0, 16);
    std::memcpy(bits.bytes, &index, 8);
    PutScalarBytes(values[top + 1], indexType, bits);
    std::size_t moved = top + 2;
    bool done = FastSubscript(values, moved, base, false, chunk, next);
    if (done) {
        if (test) {
            done = ScalarType(&values[top]) == static_cast<std::uint8_t>(TypeId::BOOL);
            if (done)
                read = values[top].Storage()[0] != 0 ? 1 : 0;
        } else {
            done = ScalarType(&values[top]) == type && values[top].TypeEntry() == nullptr;
            if (done) {
                // The element's own bytes, the rest zero, as a store leaves it.
                std::uint64_t bytes = 0;
                std::memcpy(&bytes, values[top].Storage(), kElementSizes[type]);
                read = bytes;
            }
        }
    }
    DropTypeEntry(values[top]);
    return done;
}

[[gnu::always_inline]] inline bool ReadElement(const ByteCode& chunk, Object* values, std::size_t base, std::size_t top,
                                               std::uint16_t container, std::uint64_t index, std::uint8_t indexType,
                                               std::uint8_t type, bool test, std::size_t next, std::uint64_t& read,
                                               bool anyEntry = false) {
    const std::size_t slot = base + container;
    if (IsReference(&values[slot]) && values[slot].TypeEntry() != nullptr)
        return false;
    Object* held = Follow(&values[slot]);
    if (const int inPlace = ReadNumberInPlace(held, index, indexType, type, test, read, anyEntry); inPlace >= 0)
        [[likely]]
        return inPlace == 1;
    return ReadElementByStep(chunk, values, base, top, held, index, indexType, type, test, next, read);
}

// An element read of a loop trace's piece (a test or a store into a
// register); false, with nothing changed, where it is refused (the
// general steps then do it, or fail, from the piece's first instruction
// on).
[[gnu::noinline]] bool ReadTraceElement(const ByteCode& chunk, const LoopPiece& piece, const FusedChain& chain,
                                        std::uint64_t* registers, std::uint64_t& read) {
    std::uint64_t index = 0;
    if (!PieceIndex(piece, registers, index))
        return false;
    return ReadElement(chunk, chain.values, chain.base, chain.top, piece.container, index, piece.indexType,
                       piece.valueType, piece.kind == kPieceElementTest, piece.readNext, read);
}

// The element at the index on top of the registers, in its place; the
// frame is the one the trace was entered in.
bool FusedElement(FusedRegisters& registers, std::uint64_t argument) {
    const auto* read = reinterpret_cast<const TraceRead*>(argument);
    if (read == nullptr || read->frame == nullptr || read->frame->locals == nullptr)
        return false;
    return ReadElement(*read->chunk, read->frame->locals, 0, read->frame->top, read->container, registers.top[-1],
                       read->indexType, read->type, false, read->next, registers.top[-1]);
}

// ReadElementByStep of FusedHeldElement's read (kept out of its way, which
// then saves fewer registers).
[[gnu::noinline]] bool ReadHeldElementByStep(const TraceRead& read, Object* held, std::uint64_t& value) {
    return ReadElementByStep(*read.chunk, read.frame->locals, 0, read.frame->top, held, value, read.indexType,
                             read.type, false, read.next, value);
}

// FusedElement of a container a field or captured variable holds (its
// read's `field` set), on a way of its own.
bool FusedHeldElement(FusedRegisters& registers, std::uint64_t argument) {
    const auto* read = reinterpret_cast<const TraceRead*>(argument);
    if (read == nullptr || read->frame == nullptr || read->frame->locals == nullptr)
        return false;
    Object* held = TraceReadHome(*read);
    if (held == nullptr)
        return false;
    std::uint64_t& value = registers.top[-1];
    if (const int inPlace = ReadNumberInPlace(held, value, read->indexType, read->type, false, value); inPlace >= 0)
        [[likely]]
        return inPlace == 1;
    return ReadHeldElementByStep(*read, held, value);
}

// len() of the container local read, as a DINT in the place of the value
// on top of the registers; false where the local holds no collection or
// text (the general steps then run it, or fail).
bool FusedLength(FusedRegisters& registers, std::uint64_t argument) {
    const auto* read = reinterpret_cast<const TraceRead*>(argument);
    if (read == nullptr || read->frame == nullptr || read->frame->locals == nullptr)
        return false;
    const Object* held = TraceReadHome(*read);
    std::uint32_t length = 0;
    if (held == nullptr || !CollectionLength(*held, length))
        return false;
    registers.top[-1] = length;
    return true;
}

// The element of a row of a list of whole values (a packed list or an
// owned vector) at the two indexes on top of the registers, in the row
// index's place, read where it lies as the subscripts' steps read it;
// false where it is not such a number (the general steps then read it,
// or fail).
bool FusedElementOfRow(FusedRegisters& registers, std::uint64_t argument) {
    const auto* read = reinterpret_cast<const TraceRead*>(argument);
    if (read == nullptr || read->frame == nullptr || read->frame->locals == nullptr)
        return false;
    const Object* local = read->field < 0 ? &read->frame->locals[read->container] : TraceReadHome(*read);
    if (local == nullptr || (IsReference(local) && local->TypeEntry() != nullptr))
        return false;
    const Object* held = Follow(const_cast<Object*>(local));
    if (held->Manager() != &ListManager)
        return false;
    const auto* rows = static_cast<const ListRecord*>(LoadPointer(held));
    std::uint64_t position = registers.top[-2];
    if (read->indexType >> 4 == static_cast<std::uint8_t>(TypeId::DINT))
        position = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(position)));
    if (rows == nullptr || position >= rows->Size())
        return false;
    const Object* row = rows->WholeAt(static_cast<std::uint32_t>(position));
    std::uint64_t value = 0;
    if (row == nullptr ||
        ReadNumberInPlace(row, registers.top[-1], read->indexType & 0x0F, read->type, false, value) != 1)
        return false;
    registers.top[-2] = value;
    registers.top -= 1;
    return true;
}

// A number of `type` (1 ... 11, its bytes in `bits`) without type entry
// stored into the element of the container local `local` at a DINT or
// LINT position (of `indexType`) within it, where it lies: a packed list
// of that type whose element there carries no type entry, or an owned
// vector of it -- the bytes the subscript's step writes. False, with
// nothing changed, for every other case (the step then does it).
[[gnu::always_inline]] inline bool StoreElementInPlace(Object* local, std::uint64_t index, std::uint8_t indexType,
                                                       std::uint8_t type, std::uint64_t bits) noexcept {
    if (IsReference(local) && local->TypeEntry() != nullptr)
        return false;
    std::uint64_t position;
    if (indexType == static_cast<std::uint8_t>(TypeId::DINT))
        position = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(index)));
    else if (indexType == static_cast<std::uint8_t>(TypeId::LINT))
        position = index;
    else
        return false;
    const Object* container = Follow(local);
    unsigned char* bytes;
    if (container->Manager() == &ListManager) {
        auto* list = static_cast<ListRecord*>(LoadPointer(container));
        bytes = list != nullptr ? list->PackedWithin(position) : nullptr;
        // A record other copies share is left to the per-piece store,
        // which gives this copy a record of its own first.
        if (bytes == nullptr || list->Shared() || list->PackedType() != type ||
            list->PackedEntryAt(static_cast<std::uint32_t>(position)) != nullptr)
            return false;
    } else {
        if (kOwnedVectors.ElementOf(container->Manager()) != type)
            return false;
        const auto holder = LoadHolder<OwnedVectorHolder>(container);
        if (holder.data == nullptr || position >= holder.count)
            return false;
        bytes = static_cast<unsigned char*>(holder.data) + static_cast<std::size_t>(position) * kElementSizes[type];
    }
    CopyScalarBytes(bytes, reinterpret_cast<const unsigned char*>(&bits), kElementSizes[type]);
    return true;
}

// StepElementOf with the value left dropped: the number's bytes stepped
// where they lie (an integer wraps at its size, a real adds one or minus
// one in its own type), as StepRegister steps them.
[[gnu::always_inline]] inline bool StepElementInPlace(const Object* container, std::uint64_t position,
                                                      std::uint16_t form) noexcept {
    unsigned char* bytes = nullptr;
    std::uint8_t type = 0;
    if (container->Manager() == &ListManager) {
        auto* list = static_cast<ListRecord*>(LoadPointer(container));
        bytes = list != nullptr ? list->PackedWithin(position) : nullptr;
        if (bytes == nullptr || list->Shared())  // as StoreElementInPlace
            return false;
        type = list->PackedType();
    } else {
        type = kOwnedVectors.ElementOf(container->Manager());
        if (type == 0)
            return false;
        const auto holder = LoadHolder<OwnedVectorHolder>(container);
        if (holder.data == nullptr || position >= holder.count)
            return false;
        bytes = static_cast<unsigned char*>(holder.data) + static_cast<std::size_t>(position) * kElementSizes[type];
    }
    // A step compiled for the row the type is promoted to stores the same
    // bytes.
    const std::uint8_t row = static_cast<std::uint8_t>(form >> 8);
    if (type < 2 || type > 11 ||
        (row != 0 && row != type && PromoteTypeId(static_cast<TypeId>(type)) != static_cast<TypeId>(row)))
        return false;
    const bool up = (form & kElementStepDown) == 0;
    auto step = [&](auto value) {
        using T = decltype(value);
        std::memcpy(&value, bytes, sizeof(T));
        value = up ? static_cast<T>(value + T(1)) : static_cast<T>(value - T(1));
        std::memcpy(bytes, &value, sizeof(T));
    };
    if (type == static_cast<std::uint8_t>(TypeId::REAL))
        step(float{});
    else if (type == static_cast<std::uint8_t>(TypeId::LREAL))
        step(double{});
    else if (kElementSizes[type] == 4)
        step(std::uint32_t{});
    else if (kElementSizes[type] == 8)
        step(std::uint64_t{});
    else if (kElementSizes[type] == 2)
        step(std::uint16_t{});
    else
        step(std::uint8_t{});
    return true;
}

// The element step of a compiled turn (`op`, at `index`) of a container a
// captured variable or a field holds, found again (no reference): the
// number's bytes stepped where they lie, as for a local's container; false,
// with nothing changed, where that step refuses.
[[gnu::noinline]] bool StepHeldElement(const LoopTrace& trace, const FusedChain& chain, const TurnOp& op,
                                       std::uint64_t index) noexcept {
    const Object* held = TraceContainerHome(trace.containers[op.slot - kHeldContainer], chain);
    std::uint64_t position = index;
    if (op.index == static_cast<std::uint8_t>(TypeId::DINT))
        position = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(position)));
    else if (op.index != static_cast<std::uint8_t>(TypeId::LINT))
        return false;
    return held != nullptr && StepElementInPlace(held, position, static_cast<std::uint16_t>(op.argument));
}

// An instance load of a trace (kPieceInstLoad): the address of the
// list element at the index into the piece's register, where the element
// is an instance (no reference) of a class of the shape the trace was
// made for and no field register's holder; false, with nothing changed, for anything
// else (the general step then reads it, or fails).
[[gnu::noinline]] bool LoadTraceInstance(const LoopTrace& trace, const LoopPiece& piece, const FusedChain& chain,
                                         std::uint64_t* registers) {
    std::uint64_t position = 0;
    if (!PieceIndex(piece, registers, position))
        return false;
    if (piece.indexType == static_cast<std::uint8_t>(TypeId::DINT))
        position = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(position)));
    const Object* container = TracePieceContainer(trace, piece, chain);
    if (container == nullptr || container->Manager() != &ListManager)
        return false;
    const auto* list = static_cast<const ListRecord*>(LoadPointer(container));
    if (list == nullptr || list->IsPacked() || position >= list->Size())
        return false;
    const Object* element = list->WholeAt(static_cast<std::uint32_t>(position));
    InstanceObject* instance = IsReference(element) ? nullptr : LaneInstance(*element);
    const ClassObject* klass = instance != nullptr ? instance->Class().get() : nullptr;
    if (klass == nullptr || klass->Shape() != piece.value)
        return false;
    for (const std::uint16_t holder : trace.fieldHolders) {
        const Object* held = holder == kThisHolder ? (chain.frame != nullptr ? &chain.frame->receiver : nullptr)
                             : chain.base + holder < chain.top ? &chain.values[chain.base + holder]
                                                               : nullptr;
        if (TraceFieldHolder(held) == instance)
            return false;
    }
    registers[piece.reg] = reinterpret_cast<std::uint64_t>(element);
    return true;
}

// A field store of a trace through a body local that holds an instance
// (kPieceInstStore): the value the piece's run computes into the field
// where it holds a plain scalar of that type without type entry, as the
// general step stores it; false, with nothing changed, otherwise.
[[gnu::noinline]] bool StoreTraceInstance(const LoopTrace& trace, const LoopPiece& piece, std::uint64_t* registers) {
    std::uint64_t scratch[kMaxRegisters];
    if (!ExecuteSteps<true>(piece.run, nullptr, 0, scratch, registers))
        return false;
    const LoopTrace::InstanceField& field = trace.instanceFields[piece.value];
    InstanceObject* instance = LaneInstance(*reinterpret_cast<const Object*>(registers[piece.reg]));
    if (instance == nullptr || static_cast<std::size_t>(field.slot) >= instance->Fields().size())
        return false;
    Object& target = instance->Fields()[static_cast<std::size_t>(field.slot)];
    std::uint64_t high;
    std::memcpy(&high, target.Storage() + 8, 8);
    if (target.Manager() != kScalars.byType[field.type] || target.TypeEntry() != nullptr || high != 0)
        return false;
    std::memcpy(target.Storage(), &scratch[0], 8);
    return true;
}

// A piece of a compiled turn that has no operations of its own, run as
// the pieces one by one run it (what it stores, and the truth of a
// condition into `truth`); false where it is refused.
[[gnu::noinline]] bool RunTurnPiece(const ByteCode& chunk, const LoopTrace& trace, const LoopPiece& piece,
                                    const FusedChain& chain, std::uint64_t* registers, IQvMeasTypeEntry** entries,
                                    std::uint64_t stored, std::uint64_t& truth) {
    truth = 0;
    switch (piece.kind) {
        case kPieceRun: {
            std::uint64_t scratch[kMaxRegisters];
            const FusedRun& run = piece.run;
            if (!ExecuteSteps<true>(run, nullptr, 0, scratch, registers))
                return false;
            if (run.end == kEndStore || run.end == kEndPush) {
                registers[piece.reg] = scratch[0];
                if (piece.tracksEntry)
                    entries[piece.reg] = nullptr;
            } else if (run.end == kEndStep) {
                StepRegister(registers[piece.reg], run.type, run.up);
            } else {
                truth = scratch[0];
            }
            return true;
        }
        case kPieceElementTest:
            if (!ReadTraceElement(chunk, piece, chain, registers, truth))
                return false;
            truth ^= piece.negated;
            return true;
        case kPieceElementLoad:
            if (!ReadTraceElement(chunk, piece, chain, registers, registers[piece.reg]))
                return false;
            if (piece.tracksEntry)
                entries[piece.reg] = nullptr;
            return true;
        case kPieceElementStep: return StepTraceElement<false>(trace, piece, chain, registers);
        case kPieceRowStep: return StepTraceElement<true>(trace, piece, chain, registers);
        case kPieceElementStore:
            return StoreTraceElement<false>(chunk, trace, piece, chain, registers, entries, stored);
        case kPieceRowStore: return StoreTraceElement<true>(chunk, trace, piece, chain, registers, entries, stored);
        case kPieceInstLoad: return LoadTraceInstance(trace, piece, chain, registers);
        case kPieceInstStore: return StoreTraceInstance(trace, piece, registers);
        case kPieceNullTest: {
            const Object* tested = piece.fieldSlot < 0 ? reinterpret_cast<const Object*>(registers[piece.from])
                                                       : WalkField(registers[piece.from], piece.value,
                                                                   static_cast<std::size_t>(piece.fieldSlot));
            if (tested == nullptr)
                return false;
            truth = (tested->Manager() == &EmptyManager ? 1 : 0) ^ piece.negated;
            return true;
        }
        case kPieceWalk: {
            if (piece.fieldSlot < 0) {
                registers[piece.reg] = registers[piece.from];
                return true;
            }
            const Object* field =
                WalkField(registers[piece.from], piece.value, static_cast<std::size_t>(piece.fieldSlot));
            if (field == nullptr)
                return false;
            registers[piece.reg] = reinterpret_cast<std::uint64_t>(field);
            return true;
        }
        default: return false;
    }
}

// Runs the trace from its head: false where its entry checks refuse (then
// nothing has changed); otherwise the chain stands where the trace left
// the loop.
// The member of a local's struct a trace's register stands for, on
// entering it (FieldHomeOf): in a struct of the type seen, holding no
// reference; null where there is none.
[[gnu::always_inline]] inline Object* TraceMemberHome(const LoopTrace::Field& field, const FusedChain& chain) noexcept {
    StructRecord* record = TraceStructHolder(&chain.values[chain.base + field.holder]);
    const auto position = static_cast<std::size_t>(~field.slot);
    if (record == nullptr || reinterpret_cast<std::uint64_t>(record->type.Get()) != field.shape ||
        position >= record->members.size())
        return nullptr;
    Object* member = &record->members[position];
    return IsReference(member) ? nullptr : member;
}

// The field a trace's register stands for, on entering it: of `this` or
// of a local's instance, of the class the trace was made for, holding no
// reference, the member of a local's struct (TraceMemberHome, `kMembers`:
// a container's field is none), or the plain scalar a captured variable
// holds; null where there is none.
template <bool kMembers>
[[gnu::always_inline]] inline Object* FieldHomeOf(const LoopTrace::Field& field, const FusedChain& chain) noexcept {
    if (field.holder == kUpvalueHolder)
        return chain.frame != nullptr ? TraceUpvalueHome(&chain.frame->Captured(), static_cast<std::size_t>(field.slot))
                                      : nullptr;
    if (field.holder != kThisHolder && chain.base + field.holder >= chain.top)
        return nullptr;
    InstanceObject* instance = TraceFieldHolder(field.holder != kThisHolder ? &chain.values[chain.base + field.holder]
                                                : chain.frame != nullptr    ? &chain.frame->receiver
                                                                            : nullptr);
    const ClassObject* klass = instance != nullptr ? instance->Class().get() : nullptr;
    if (klass == nullptr || klass->Shape() != field.shape ||
        static_cast<std::size_t>(field.slot) >= instance->Fields().size())
        return kMembers && field.slot < 0 ? TraceMemberHome(field, chain) : nullptr;
    Object* home = &instance->Fields()[static_cast<std::size_t>(field.slot)];
    return IsReference(home) ? nullptr : home;
}

// A container's field (no member), as the steps of a turn find it again.
[[gnu::noinline]] Object* TraceFieldHome(const LoopTrace::Field& field, const FusedChain& chain) noexcept {
    return FieldHomeOf<false>(field, chain);
}

// A register's field or member, on entering a trace. (Its callers make no
// assumption about the registers it uses, so that what it finds more than
// TraceFieldHome does changes nothing of how they run.)
[[gnu::noinline, gnu::noipa]] Object* TraceRegisterHome(const LoopTrace::Field& field,
                                                        const FusedChain& chain) noexcept {
    return FieldHomeOf<true>(field, chain);
}

// Whether the trace leaves its loop at `ip` for a return from a function
// of a literal (`return true;`) or of a local that no walk holds and that
// refers to nothing (`return n;`): the frame then goes before any other of
// its locals is read again, so that a walk's local may keep the value it
// had on entering the trace (its owner not counted once more for nothing).
// Not where the frame is not known or holds captured variables (a local a
// closure captures is closed by an instruction before the return, and
// keeps the value it has then), nor for the walks of struct members (a
// struct lent to the function is the caller's).
[[gnu::always_inline]] inline bool ReturnsAt(const ByteCode& chunk, const LoopTrace& trace, const FusedChain& chain,
                                             std::size_t ip) noexcept {
    if (trace.members != 0 || !chunk.function || chain.frame == nullptr || chain.frame->openUpvalues != nullptr)
        return false;
    const std::uint8_t* const code = chunk.code.data();
    const std::size_t size = chunk.code.size();
    if (ip + 1 < size && (code[ip] == OP_TRUE || code[ip] == OP_FALSE || code[ip] == OP_NULL))
        return code[ip + 1] == OP_RETURN;
    if (ip + 3 >= size || code[ip + 3] != OP_RETURN)
        return false;
    if (code[ip] == OP_CONST)
        return true;
    if (code[ip] != OP_GETLOC)
        return false;
    const std::uint16_t local = chunk.ReadU16(ip + 1);
    if (chain.base + local >= chain.top || IsReference(&chain.values[chain.base + local]))
        return false;
    for (std::uint64_t walks = trace.walks; walks != 0; walks &= walks - 1) {
        if (trace.slots[static_cast<std::size_t>(std::countr_zero(walks))] == local)
            return false;
    }
    return true;
}

// Each operation of a compiled turn ends in a jump of its own to the next
// (GCC would otherwise merge those ends into a shared one: a jump more per
// operation).
#if defined(__GNUC__) && !defined(__clang__)
#define QV_OWN_DISPATCH_JUMPS gnu::optimize("no-crossjumping"),
#else
#define QV_OWN_DISPATCH_JUMPS
#endif
[[QV_OWN_DISPATCH_JUMPS gnu::noinline]] bool RunLoop(const ByteCode& chunk, LoopTrace& trace, FusedChain& chain) {
    Object* const values = chain.values;
    const std::size_t stackTop = chain.top;
    const std::uint32_t bound = trace.bound;
    if (stackTop - chain.base != trace.depth ||
        (trace.entries >= kMaxTraceEntries && trace.turns < kMaxTraceEntries / 4) ||
        !RaiseReach(chain.reach, chain.capacity, stackTop + kMaxBodyLocals + kMaxRegisters + 2) ||
        (chain.limited && chain.budget - bound <= 0))
        return false;
    const std::size_t count = trace.slots.size();
    Object* homes[kMaxLoopRegisters];
    // The loop's registers, then those of a compiled turn (CompileTurn).
    std::uint64_t registers[kMaxTurnRegisters];
    IQvMeasTypeEntry* entries[kMaxLoopRegisters];  // of the last store, where a typed constant may be stored
    // The registers loaded from their homes (a trace without fields looks
    // at no field).
    auto load = [&](auto fields) [[gnu::always_inline]] {
        for (std::size_t index = 0; index < count; ++index) {
            if (trace.declared[index]) {
                homes[index] = nullptr;
                registers[index] = 0;
                entries[index] = nullptr;
                continue;
            }
            Object* home = nullptr;
            if (trace.types[index] == kWalkType) [[unlikely]] {
                // A walk register: the address of the local's null or
                // instance (no reference). A type entry the local carries
                // goes with its value, as a store into it (of a field's
                // value or another local's) replaces it by the value's.
                const std::size_t slot = chain.base + trace.slots[index];
                if (slot >= stackTop || IsReference(&values[slot]) || !NullOrInstance(values[slot]))
                    return false;
                homes[index] = &values[slot];
                registers[index] = reinterpret_cast<std::uint64_t>(&values[slot]);
                entries[index] = nullptr;
                continue;
            }
            if (decltype(fields)::value && trace.slots[index] >= kFieldRegister) {
                home = TraceRegisterHome(trace.fields[trace.slots[index] - kFieldRegister], chain);
                if (home == nullptr)
                    return false;
            } else {
                const std::size_t slot = chain.base + trace.slots[index];
                if (slot >= stackTop)
                    return false;
                home = &values[slot];
            }
            if (IsReference(home)) {
                if (home->TypeEntry() != nullptr)
                    return false;
                home = static_cast<Object*>(LoadPointer(home));
            }
            if (home->Manager() != kScalars.byType[trace.types[index]])
                return false;
            for (std::size_t other = 0; other < index; ++other) {
                if (homes[other] == home)
                    return false;
            }
            homes[index] = home;
            std::memcpy(&registers[index], home->Storage(), 8);
            entries[index] = home->TypeEntry();
        }
        return true;
    };
    if (!(trace.fields.empty() ? load(std::false_type{}) : load(std::true_type{})))
        return false;
    const LoopPiece* const pieces = trace.pieces.data();
    const bool limited = chain.limited;
    std::int64_t budget = chain.budget;
    std::uint64_t stored = 0;  // registers stored into so far
    std::uint64_t scratch[kMaxRegisters];
    // A run's element reads find the frame's locals and the stack's top.
    if (trace.frame != nullptr) [[unlikely]]
        *trace.frame = TraceFrame{values + chain.base, stackTop - chain.base, chain.frame};
    std::size_t exitIp = 0;
    // The body's locals held before the piece, onto the stack.
    auto putBodyLocals = [&](std::size_t k) {
        const std::uint16_t* held = trace.bodyRegisters.data() + k * kMaxBodyLocals;
        for (std::size_t local = 0; local < pieces[k].bodyLocals; ++local) {
            if ((trace.instances >> held[local] & 1) != 0) [[unlikely]] {
                // A copy of the instance value, as the bound copy leaves it.
                LaneAssign(values[chain.top++], *reinterpret_cast<const Object*>(registers[held[local]]));
                continue;
            }
            Bits16 value;
            std::memcpy(value.bytes, &registers[held[local]], 8);
            PutScalarBytes(values[chain.top], trace.types[held[local]], value);
            if ((trace.typed & (std::uint64_t{1} << held[local])) != 0 && entries[held[local]] != nullptr)
                Object::ReplaceTypeEntry(values[chain.top], entries[held[local]]);
            ++chain.top;
        }
    };
    std::uint32_t turns = 0;
    // A compiled turn runs without marking the registers its stores write
    // where that makes no difference to what is left: every local such a
    // store writes holds no type entry (or one the turn follows) and
    // nothing beyond its 8 bytes.
    const bool compiled = !trace.ops.empty() && !trace.markedOps.empty();
    bool marks = false;
    for (std::size_t index = 0; compiled && !marks && (trace.written & trace.stores) != 0 && index < count; ++index) {
        const std::uint64_t bit = std::uint64_t{1} << index;
        if ((trace.written & trace.stores & bit) == 0)
            continue;
        std::uint64_t high;
        std::memcpy(&high, homes[index]->Storage() + 8, 8);
        marks = high != 0 || ((trace.typed & bit) == 0 && homes[index]->TypeEntry() != nullptr);
    }
    if (compiled) [[likely]] {
        std::copy(trace.constants.begin(), trace.constants.end(), registers + count + kMaxRegisters);
        std::uint64_t* const r = registers;
        const TurnOp* const ops = marks ? trace.markedOps.data() : trace.ops.data();
        const TurnOp* op = ops;
        // The count and the turns in locals of their own, written back on
        // the way out; the limit stops a turn at or below `stop`.
        std::int64_t left = budget;
        std::uint32_t turned = 0;
        const std::int64_t stop = limited ? static_cast<std::int64_t>(bound) : std::numeric_limits<std::int64_t>::min();
        std::size_t leaveAt = 0;  // the piece whose body locals go onto the stack
        static const void* const kHandlers[] = {
#define QV_TURN_LABEL(name, ...) &&turn##name,
#define QV_TURN_TEST_LABEL(name, ...) &&turnIf##name,
            QV_TURN_OPERATORS(QV_TURN_LABEL) QV_TURN_TESTS(QV_TURN_TEST_LABEL) QV_TURN_KERNELS(QV_TURN_LABEL)
                QV_TURN_OTHERS(QV_TURN_LABEL)
#undef QV_TURN_LABEL
#undef QV_TURN_TEST_LABEL
        };
        static_assert(sizeof(kHandlers) / sizeof(kHandlers[0]) == kTurnCodes);
#define QV_TURN_NEXT goto* kHandlers[op->code]
        QV_TURN_NEXT;
#define QV_TURN_OPERATOR(name, T, expression) \
    turn##name : {                            \
        const T x = FromRaw<T>(r[op->a]);     \
        const T y = FromRaw<T>(r[op->b]);     \
        r[op->d] = (expression);              \
        ++op;                                 \
        QV_TURN_NEXT;                         \
    }
        QV_TURN_OPERATORS(QV_TURN_OPERATOR)
#undef QV_TURN_OPERATOR
#define QV_TURN_TEST(name, T, condition)             \
    turnIf##name : {                                 \
        const T x = FromRaw<T>(r[op->a]);            \
        const T y = FromRaw<T>(r[op->b]);            \
        const std::size_t way = (condition) ? 1 : 0; \
        left -= op->spent[way];                      \
        op = ops + op->to[way];                      \
        QV_TURN_NEXT;                                \
    }
        QV_TURN_TESTS(QV_TURN_TEST)
#undef QV_TURN_TEST
#define QV_TURN_KERNEL(name, T, type, opcode)                                                              \
    turn##name : {                                                                                         \
        T value{};                                                                                         \
        bool truth = false;                                                                                \
        if (Binary<T>(opcode, FromRaw<T>(r[op->a]), FromRaw<T>(r[op->b]), value, truth) != Outcome::Value) \
            [[unlikely]]                                                                                   \
            goto refused;                                                                                  \
        r[op->d] = ToRaw(value);                                                                           \
        ++op;                                                                                              \
        QV_TURN_NEXT;                                                                                      \
    }
        QV_TURN_KERNELS(QV_TURN_KERNEL)
#undef QV_TURN_KERNEL
    turnLintToLreal:
        r[op->d] = ToRaw(static_cast<double>(static_cast<std::int64_t>(r[op->a])));
        ++op;
        QV_TURN_NEXT;
    turnDintToLint:
        r[op->d] = static_cast<std::uint64_t>(static_cast<std::int64_t>(FromRaw<std::int32_t>(r[op->a])));
        ++op;
        QV_TURN_NEXT;
    turnLintToDint:
        r[op->d] = r[op->a] & 0xffffffffull;
        ++op;
        QV_TURN_NEXT;
    turnCall1:
    turnCall2 : {
        std::uint64_t operands[2] = {r[op->a], r[op->b]};
        FusedRegisters state{nullptr, 0, operands + (op->code == kTurnCall2 ? 2 : 1)};
        if (!op->call(state, op->argument))
            goto refused;
        r[op->d] = operands[0];
        ++op;
        QV_TURN_NEXT;
    }
    turnMove:
        r[op->d] = r[op->a];
        ++op;
        QV_TURN_NEXT;
    turnCopy:
        r[op->d] = r[op->a];
        entries[op->d] = entries[op->a];
        ++op;
        QV_TURN_NEXT;
    turnEntry:
        entries[op->d] = op->entry;
        ++op;
        QV_TURN_NEXT;
    turnStep:
        StepRegister(r[op->d], op->type, op->up);
        ++op;
        QV_TURN_NEXT;
    turnStepLint:
        r[op->d] += op->argument;
        ++op;
        QV_TURN_NEXT;
    turnPiece:
        if (!RunTurnPiece(chunk, trace, pieces[op->piece], chain, registers, entries, stored, r[op->d]))
            goto refused;
        ++op;
        QV_TURN_NEXT;
    turnBranch : {
        const std::size_t way = ((r[op->a] & 0xFF) ^ op->type) != 0 ? 1 : 0;
        left -= op->spent[way];
        op = ops + op->to[way];
        QV_TURN_NEXT;
    }
    turnJump:
        left -= op->spent[0];
        op = ops + op->to[0];
        QV_TURN_NEXT;
    turnBack:
        left -= op->spent[0];
        ++turned;
        if (left <= stop) [[unlikely]] {
            exitIp = pieces[op->piece].ip;
            leaveAt = op->piece;
            goto out;
        }
        op = ops + op->to[0];
        QV_TURN_NEXT;
    turnExit:
        left -= op->spent[0];
        exitIp = static_cast<std::size_t>(op->argument);
        leaveAt = op->piece;
        goto out;
    turnMark:
        stored |= op->argument;
        ++op;
        QV_TURN_NEXT;
    turnElement : {
        std::uint64_t value = 0;
        if (!ReadElement(chunk, values, chain.base, chain.top, op->slot, r[op->a], op->index, op->type,
                         (op->flags & kElementTest) != 0, static_cast<std::size_t>(op->argument), value,
                         (op->flags & kElementOperand) != 0)) [[unlikely]]
            goto refused;
        r[op->d] = value ^ ((op->flags & kElementNegated) != 0 ? 1 : 0);
        ++op;
        QV_TURN_NEXT;
    }
    turnElementOfRow : {
        // As FusedElementOfRow reads it.
        const Object* local = &values[chain.base + op->slot];
        if (IsReference(local) && local->TypeEntry() != nullptr)
            goto refused;
        const Object* held = Follow(const_cast<Object*>(local));
        if (held->Manager() != &ListManager)
            goto refused;
        const auto* rows = static_cast<const ListRecord*>(LoadPointer(held));
        std::uint64_t position = r[op->a];
        if (op->index >> 4 == static_cast<std::uint8_t>(TypeId::DINT))
            position = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(position)));
        if (rows == nullptr || position >= rows->Size())
            goto refused;
        const Object* row = rows->WholeAt(static_cast<std::uint32_t>(position));
        std::uint64_t value = 0;
        if (row == nullptr || ReadNumberInPlace(row, r[op->b], op->index & 0x0F, op->type, false, value,
                                                (op->flags & kElementOperand) != 0) != 1)
            goto refused;
        r[op->d] = value;
        ++op;
        QV_TURN_NEXT;
    }
    turnElementStore : {
        const std::uint64_t index = r[op->a];
        bool plain = (op->flags & kElementPlain) != 0;
        if ((op->flags & kElementCopy) != 0) {
            // The value's type entry, as StoreTraceElement takes it.
            const std::uint64_t bit = std::uint64_t{1} << op->b;
            plain = entries[op->b] == nullptr || ((stored & bit) != 0 && (trace.typed & bit) == 0);
        }
        // The container a local, or one a captured variable holds.
        Object* const held = op->slot < kHeldContainer
                                 ? &values[chain.base + op->slot]
                                 : TraceContainerHome(trace.containers[op->slot - kHeldContainer], chain);
        if (!plain || held == nullptr || !StoreElementInPlace(held, index, op->index, op->type, r[op->b])) {
            if (!StoreTraceElementAt<false>(chunk, trace, pieces[op->piece], chain, registers, entries, stored, index))
                goto refused;
        }
        ++op;
        QV_TURN_NEXT;
    }
    turnElementStep : {
        Object* local = &values[chain.base + op->slot];
        if (IsReference(local) && local->TypeEntry() != nullptr)
            goto refused;
        // A DINT or LINT position (a negative one lies past every end).
        std::uint64_t position = r[op->a];
        if (op->index == static_cast<std::uint8_t>(TypeId::DINT))
            position = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(position)));
        else if (op->index != static_cast<std::uint8_t>(TypeId::LINT))
            goto refused;
        if (!StepElementInPlace(Follow(local), position, static_cast<std::uint16_t>(op->argument)))
            goto refused;
        ++op;
        QV_TURN_NEXT;
    }
    turnConvert:
        r[op->d] = ConvertRaw(r[op->a], op->type, op->index);
        ++op;
        QV_TURN_NEXT;
    turnWiden:
        r[op->d] = static_cast<std::uint64_t>(static_cast<std::int64_t>(r[op->a] << op->b) >> op->b) & op->argument;
        ++op;
        QV_TURN_NEXT;
    turnWidenUnsigned:
        r[op->d] = ((r[op->a] << op->b) >> op->b) & op->argument;
        ++op;
        QV_TURN_NEXT;
    turnWidenToLreal:
        r[op->d] = ToRaw(static_cast<double>(static_cast<std::int64_t>(r[op->a] << op->b) >> op->b));
        ++op;
        QV_TURN_NEXT;
    turnWidenUnsignedToLreal:
        r[op->d] = ToRaw(static_cast<double>((r[op->a] << op->b) >> op->b));
        ++op;
        QV_TURN_NEXT;
    turnHeldElementStep:
        if (!StepHeldElement(trace, chain, *op, r[op->a])) [[unlikely]]
            goto refused;
        ++op;
        QV_TURN_NEXT;
    turnNull:
        r[op->d] = (reinterpret_cast<const Object*>(r[op->a])->Manager() == &EmptyManager ? 1 : 0) ^ op->type;
        ++op;
        QV_TURN_NEXT;
    turnIfNull : {
        const std::size_t way =
            (reinterpret_cast<const Object*>(r[op->a])->Manager() == &EmptyManager ? 1 : 0) ^ op->type;
        left -= op->spent[way];
        op = ops + op->to[way];
        QV_TURN_NEXT;
    }
    turnWalk : {
        const Object* field = WalkField(r[op->a], op->argument, op->slot);
        if (field == nullptr) [[unlikely]]
            goto refused;
        r[op->d] = reinterpret_cast<std::uint64_t>(field);
        ++op;
        QV_TURN_NEXT;
    }
    turnWalkField:
        if (!ReadWalkField(r[op->a], op->argument, r[op->d])) [[unlikely]]
            goto refused;
        ++op;
        QV_TURN_NEXT;
#undef QV_TURN_NEXT
    refused:
        // A refusal leaves at the piece's first instruction.
        left -= op->pending;
        exitIp = pieces[op->piece].ip;
        leaveAt = op->piece;
    out:
        budget = left;
        turns = turned;
        if (pieces[leaveAt].bodyLocals != 0)
            putBodyLocals(leaveAt);
        if (op->code == kTurnExit && op->up) {
            Bits16 result;
            std::memcpy(result.bytes, &r[op->a], 8);
            PutScalarBytes(values[chain.top], static_cast<std::uint8_t>(TypeId::BOOL), result);
            ++chain.top;
        }
        if (!marks)
            stored = trace.stores;
    }
    std::size_t k = 0;
    for (; !compiled;) {
        const LoopPiece& piece = pieces[k];
        std::uint64_t truth = 0;
        if (piece.kind == kPieceRun) [[likely]] {
            const FusedRun& run = piece.run;
            if (!ExecuteSteps<true>(run, nullptr, 0, scratch, registers)) {
                exitIp = piece.ip;
                putBodyLocals(k);
                break;
            }
            if (run.end == kEndStore) {
                registers[piece.reg] = scratch[0];
                stored |= std::uint64_t{1} << piece.reg;
                if (piece.tracksEntry)
                    entries[piece.reg] = nullptr;
            } else if (run.end == kEndPush) {
                registers[piece.reg] = scratch[0];
                if (piece.tracksEntry)
                    entries[piece.reg] = nullptr;
            } else if (run.end == kEndStep) {
                if (run.type == static_cast<std::uint8_t>(TypeId::LINT))
                    registers[piece.reg] += run.up ? 1 : ~std::uint64_t{0};
                else
                    StepRegister(registers[piece.reg], run.type, run.up);
            } else {
                truth = scratch[0];
            }
        } else if (piece.kind == kPieceStore) {
            registers[piece.reg] = piece.copy ? registers[piece.from] : piece.value;
            stored |= std::uint64_t{1} << piece.reg;
            if (piece.tracksEntry)
                entries[piece.reg] = piece.carries ? entries[piece.from] : piece.entry;
        } else if (piece.kind == kPieceTest) {
            truth = (registers[piece.from] & 0xFF) ^ piece.negated;
        } else if (piece.kind == kPieceLiteralTest) {
            truth = piece.value;
        } else if (piece.kind == kPieceElementTest) {
            if (!ReadTraceElement(chunk, piece, chain, registers, truth)) {
                exitIp = piece.ip;
                putBodyLocals(k);
                break;
            }
            truth ^= piece.negated;
        } else if (piece.kind == kPieceElementLoad) {
            if (!ReadTraceElement(chunk, piece, chain, registers, registers[piece.reg])) {
                exitIp = piece.ip;
                putBodyLocals(k);
                break;
            }
            stored |= std::uint64_t{1} << piece.reg;
            if (piece.tracksEntry)
                entries[piece.reg] = nullptr;
        } else if (piece.kind == kPieceElementStep) {
            if (!StepTraceElement<false>(trace, piece, chain, registers)) {
                exitIp = piece.ip;
                putBodyLocals(k);
                break;
            }
        } else if (piece.kind == kPieceInstLoad || piece.kind == kPieceInstStore || piece.kind == kPieceNullTest ||
                   piece.kind == kPieceWalk) {
            if (!RunTurnPiece(chunk, trace, piece, chain, registers, entries, stored, truth)) {
                exitIp = piece.ip;
                putBodyLocals(k);
                break;
            }
        } else {
            if (!(piece.kind == kPieceRowStore
                      ? StoreTraceElement<true>(chunk, trace, piece, chain, registers, entries, stored)
                  : piece.kind == kPieceRowStep
                      ? StepTraceElement<true>(trace, piece, chain, registers)
                      : StoreTraceElement<false>(chunk, trace, piece, chain, registers, entries, stored))) {
                exitIp = piece.ip;
                putBodyLocals(k);
                break;
            }
        }
        const LoopWay& way = piece.ways[(truth & 0xFF) != 0 ? 1 : 0];
        budget -= way.spent;
        if (way.to > 0) [[likely]] {
            k = static_cast<std::size_t>(way.to);
            if (way.check) {
                // Back to an inner loop's head: a turn of that loop.
                ++turns;
                if (limited && budget - bound <= 0) {
                    exitIp = pieces[k].ip;
                    putBodyLocals(k);
                    break;
                }
            }
            continue;
        }
        if (way.to == 0) {
            ++turns;
            if (limited && budget - bound <= 0) {
                exitIp = pieces[0].ip;
                break;
            }
            k = 0;
            continue;
        }
        exitIp = way.exitIp;
        putBodyLocals(k);
        if (way.push) {
            Bits16 result;
            std::memcpy(result.bytes, &truth, 8);
            PutScalarBytes(values[chain.top], static_cast<std::uint8_t>(TypeId::BOOL), result);
            ++chain.top;
        }
        break;
    }
    // The locals as the runs one by one would have left them.
    for (std::uint64_t written = trace.written; written != 0; written &= written - 1) {
        const auto index = static_cast<std::size_t>(std::countr_zero(written));
        const std::uint64_t bit = std::uint64_t{1} << index;
        if (index >= count)
            break;
        Object* home = homes[index];
        if ((stored & bit) != 0) {
            IQvMeasTypeEntry* entry = (trace.typed & bit) != 0 ? entries[index] : nullptr;
            if (home->TypeEntry() != entry)
                Object::ReplaceTypeEntry(*home, entry);
            std::memset(home->Storage() + 8, 0, 8);
        }
        std::memcpy(home->Storage(), &registers[index], 8);
    }
    if (trace.walks != 0 && !ReturnsAt(chunk, trace, chain, exitIp)) [[unlikely]]
        WriteBackWalks(trace, homes, registers);
    if (trace.entries < kMaxTraceEntries) {
        ++trace.entries;
        trace.turns += std::min<std::uint32_t>(turns, 2 * kMaxTraceEntries);
    }
    chain.ip = exitIp;
    chain.budget = budget;
    return true;
}

// The run noted as heading the trace `made` of its loop, kept with the
// chunk's decoded steps, where `translated` (the run then has no shape:
// see FusedRun::shape), or as heading none. (The trace is kept before the
// run names it: where keeping it fails, the run is left as it was.)
void AdoptTrace(FusedRuns& fused, FusedRun& run, LoopTrace& made, bool translated) {
    if (!translated) {
        run.trace = kNone;
        return;
    }
    fused.traces.push_back(std::move(made));
    run.trace = static_cast<std::int32_t>(fused.traces.size() - 1);
    run.shape = kShapeGeneral;
}

// Fused runs, one after the other as long as the jumps between them lead
// from one to the next, and the traces of the loops they come back to;
// true when at least one ran.
[[gnu::always_inline]] inline bool RunFusedChain(const ByteCode& chunk, FusedRuns& fused, FusedChain& chain) {
    bool ran = false;
    bool looped = false;      // a LOOP has just led back to chain.ip
    bool afterTrace = false;  // a trace has just left the loop at chain.ip
    const std::uint8_t* const code = chain.code;
    const std::size_t size = chain.size;
    // Follows the jumps from `ip`; true where a run may begin there.
    auto follow = [&](std::size_t ip) {
        while (ip + 5 <= size) {
            std::uint32_t distance;
            std::memcpy(&distance, code + ip + 1, 4);
            if (code[ip] == OP_JUMP) {
                ip += 5 + static_cast<std::size_t>(distance);
            } else if (code[ip] == OP_LOOP && (!chain.limited || chain.budget - 1 > 0) && distance <= ip + 5) {
                ip = ip + 5 - distance;
                looped = true;
            } else {
                break;
            }
            --chain.budget;
        }
        chain.ip = ip;
        return ip < size && (code[ip] == OP_GETLOC || code[ip] == OP_CONST) && fused.at[ip] != kNone;
    };
    for (;;) {
        std::int32_t index = fused.at[chain.ip];
        if (index == kNotLooked) {
            FusedRun made;
            const Object* locals = chain.values + chain.base;
            const std::size_t localCount = chain.top - chain.base;
            index = TranslateRun(
                        chunk, chain.ip, [&](std::uint16_t slot) { return LocalType(locals, localCount, slot); }, made)
                        ? static_cast<std::int32_t>(fused.runs.size())
                        : kNone;
            if (index >= 0)
                fused.runs.push_back(std::move(made));
            fused.at[chain.ip] = index;
        }
        if (index < 0)
            return ran;
        FusedRun& run = fused.runs[static_cast<std::size_t>(index)];
        if (!afterTrace && (run.trace >= 0 || (run.trace == kNotLooked && looped))) {
            if (run.trace == kNotLooked) {
                LoopTrace made;
                const bool translated = TranslateLoop(chunk, chain.ip, chain.values + chain.base,
                                                      chain.top - chain.base, made, chain.frame);
                AdoptTrace(fused, run, made, translated);
            }
            if (run.trace >= 0) {
                LoopTrace& trace = fused.traces[static_cast<std::size_t>(run.trace)];
                const std::size_t head = chain.ip;
                const std::int64_t budget = chain.budget;
                if (RunLoop(chunk, trace, chain)) {
                    ran = ran || chain.ip != head || chain.budget != budget;
                    looped = false;
                    afterTrace = true;
                    if (!follow(chain.ip))
                        return ran;
                    continue;
                }
                if (++trace.misses >= kMaxMisses)
                    run.trace = kNone;
            }
        }
        afterTrace = false;
        looped = false;
        if (!RunFused(run, chain)) {
            if (++run.misses >= kMaxMisses) {
                fused.at[chain.ip] = kNone;
                // (The loop of plain steps runs a run by its step's index.)
                if (chain.ip < fused.steps.size() && fused.steps[chain.ip].plain == kPlainRun)
                    fused.steps[chain.ip].plain = kPlainLeave;
            }
            return ran;
        }
        ran = true;
        std::size_t ip = chain.ip;
        FusedRun::Way* way = run.ways[0].from == ip ? &run.ways[0] : run.ways[1].from == ip ? &run.ways[1] : nullptr;
        if (way == nullptr) {
            way = run.ways[0].from == SIZE_MAX ? &run.ways[0] : &run.ways[1];
            *way = FusedRun::Way{};
            std::size_t to = ip;
            while (to + 5 <= size) {
                std::uint32_t distance;
                std::memcpy(&distance, code + to + 1, 4);
                if (code[to] == OP_JUMP) {
                    to += 5 + static_cast<std::size_t>(distance);
                } else if (code[to] == OP_LOOP && distance <= to + 5) {
                    to = to + 5 - distance;
                    way->loops = true;
                } else {
                    break;
                }
                ++way->jumps;
            }
            way->from = ip;
            way->to = to;
        }
        // Without an instruction limit (or without a LOOP to check it at)
        // the jumps lead where they did before.
        if (!chain.limited || !way->loops) {
            chain.budget -= way->jumps;
            ip = way->to;
            looped = way->loops;
        }
        if (!follow(ip))
            return true;
    }
}
}  // namespace

// The closure the object itself holds, or null.
[[gnu::always_inline]] inline const ClosureRecord* ClosureOf(const Object& object) noexcept {
    return PeekClosureValue(object);
}

// The callable a value of a function holds where it lies, as its type
// query answers it; null for every other value (a reference included).
[[gnu::always_inline]] inline const CallableObject* CallableIn(const Object& object) noexcept {
    return object.Manager() == &CallableManager ? InlineValue<CallableObject>(&object) : nullptr;
}

// Whether the value is a function of a module's code (a callable with a
// body of byte code, no native function).
inline bool IsScriptFunction(const Object& object) {
    const CallableObject* callable = CallableIn(object);
    return callable != nullptr && CallableObject::GetByteCode(*callable) != nullptr;
}

// OnlyCalled with its answer, once known, read in line.
[[gnu::always_inline]] inline bool OnlyCalledCached(const ByteCode& chunk, std::size_t offset) {
    if (chunk.codeHints.size() == chunk.code.size() && chunk.codeHints[offset] == 1)
        return true;
    return OnlyCalled(chunk, offset);
}

// Whether the value is empty, an instance, a bound method or a closure:
// values whose copy is whole at once (no view, no conversion).
[[gnu::always_inline]] inline bool CopiedWhole(const Object& value) noexcept {
    return value.Manager() == &EmptyManager || PeekInstanceValue(value) != nullptr ||
           PeekBoundMethodValue(value) != nullptr || PeekClosureValue(value) != nullptr;
}

// --- arguments lent to functions that only read them ------------------------------------------

namespace {

// Whether the native function of constant `index` only reads its
// arguments and runs no code of the program: the bound copy, len(),
// conversions and the operators of run-time types.
bool OnlyReadingNative(const ByteCode& chunk, std::uint16_t index) {
    const NativeHint* hint = HintOf(chunk, index);
    if (hint == nullptr)
        return false;
    switch (hint->kind) {
        case kHintConvert:
        case kHintCopy:
        case kHintLength:
        case kHintDynamicConvert:
        case kHintEquality:
        case kHintInequality:
        case kHintDynamicBinary:
        case kHintNot: return true;
        default: return false;
    }
}

// Whether the binary operator step takes two operands (not OR and AND,
// which may jump).
inline bool TwoOperandBinary(const LaneStep& step) noexcept {
    return step.op >= OP_ADD && step.op <= OP_GREATEREQUAL && step.op != OP_OR && step.op != OP_AND &&
           step.length >= 4 && step.count == 2;
}

// Whether the instruction only pushes a value read from a local, a
// constant, a literal or a captured variable.
inline bool PlainPush(const LaneStep& step) noexcept {
    return step.length != 0 && (step.op == OP_GETLOC || step.op == OP_CONST || step.op == OP_NULL ||
                                step.op == OP_TRUE || step.op == OP_FALSE || step.op == OP_GETUPVAL);
}

// Whether the value the step at `at` pushes (a parameter's value, or a
// part of it: it may be the caller's variable itself) is only read by the
// code that follows: consumed at once by an operator, a conversion, a
// reading native function or a text form, dropped, used as the index of
// a subscript, or subscripted or its field read with the result again
// only read.
bool OnlyReadAt(const ByteCode& chunk, const std::vector<LaneStep>& steps, std::size_t at) {
    for (int depth = 0; depth < 16; ++depth) {
        const std::size_t next = at + steps[at].length;
        if (steps[at].length == 0 || next >= steps.size())
            return false;
        const LaneStep& use = steps[next];
        if (use.length == 0)
            return false;
        switch (use.op) {
            case OP_POP:
            case OP_TOSTR:
            case OP_GETIDX:  // the value is the index
            case OP_CONVERT:
            case OP_NOT:
            case OP_NEG:
            case OP_INEG:
            case OP_STRUCT:  // copied into the new struct
                return true;
            case OP_CALLVAR: return use.count == 1 && OnlyReadingNative(chunk, use.operand);
            case OP_GETPROP: at = next; continue;
            default: break;
        }
        if (TwoOperandBinary(use))
            return true;
        // The value below an index or operand pushed at once (or a field of
        // one read: `a.x - b.x`).
        if (!PlainPush(use))
            return false;
        std::size_t after = next + use.length;
        for (int fields = 0;
             after < steps.size() && steps[after].length != 0 && steps[after].op == OP_GETPROP && fields < 8; ++fields)
            after += steps[after].length;
        if (after >= steps.size() || steps[after].length == 0)
            return false;
        if (TwoOperandBinary(steps[after]))
            return true;
        if (steps[after].op != OP_GETIDX)
            return false;
        at = after;  // the element: read only, too
    }
    return false;
}

// The parameters (bit k for parameter k) of a function whose code
// provably never writes, references, captures, returns or keeps them and
// writes nothing outside its own locals: no call of the program's code
// (only reading native functions), no store into a field, element or
// captured variable, increments of its other locals only. A call may leave
// such a parameter referring to the caller's value instead of a copy: no
// one else can change that value while the function runs, but a text form
// entering a __str__ method (Interpreter::CopyLentArguments). 0 for any
// other function.
std::uint64_t LentParameters(const ByteCode& chunk, const std::vector<LaneStep>& steps) {
    const std::size_t parameters = std::min<std::size_t>(chunk.parameterCount, 64);
    std::uint64_t lent = parameters == 64 ? ~0ull : (1ull << parameters) - 1;
    auto parameter = [&](std::uint16_t slot) { return slot >= 1 && slot <= parameters; };
    std::size_t previous = steps.size();
    for (std::size_t ip = 0; ip + 1 < steps.size();) {
        const LaneStep& step = steps[ip];
        if (step.length == 0)
            return 0;
        switch (step.op) {
            case OP_GETLOC:
                if (parameter(step.operand) && !OnlyReadAt(chunk, steps, ip))
                    lent &= ~(1ull << (step.operand - 1));
                break;
            case OP_SETLOC:
                if (parameter(step.operand))
                    lent &= ~(1ull << (step.operand - 1));
                break;
            case OP_PREINC:
            case OP_PREDEC:
            case OP_POSTINC:
            case OP_POSTDEC:
                // Only of a local read at once (a parameter is no longer lent).
                if (previous >= steps.size() || steps[previous].op != OP_GETLOC)
                    return 0;
                if (parameter(steps[previous].operand))
                    lent &= ~(1ull << (steps[previous].operand - 1));
                break;
            case OP_CALLVAR:
                if (!OnlyReadingNative(chunk, step.operand))
                    return 0;
                break;
            case OP_CONST:
            case OP_NULL:
            case OP_TRUE:
            case OP_FALSE:
            case OP_LOOP:
            case OP_JUMP:
            case OP_JUMPFALSE:
            case OP_POP:
            case OP_POPN:
            case OP_RETURN:
            case OP_NOT:
            case OP_NEG:
            case OP_INEG:
            case OP_CONVERT:
            case OP_PROMOTEINT:
            case OP_GETIDX:
            case OP_TOSTR:
            case OP_STRCAT:
            case OP_GETUPVAL:
            case OP_GETTHIS:
            case OP_GETPROP:
            case OP_STRUCT: break;
            default:
                if (!TwoOperandBinary(step))
                    return 0;
                break;
        }
        previous = ip;
        ip += step.length;
    }
    return lent;
}

// LentParameters of the chunk, worked out once.
inline std::uint64_t LentParametersOf(const ByteCode& chunk) {
    FusedRuns* runs = FusedRunsOf(chunk);
    if (!runs->parametersKnown) {
        runs->lentParameters = LentParameters(chunk, runs->steps);
        runs->parametersKnown = true;
    }
    return runs->lentParameters;
}

// The bound copy of a list the slot refers to, with its type entry, as the
// native makes it, put into the slot; false, with nothing changed, where
// the copy cannot be had.
[[gnu::noinline]] bool CopyListOver(Object& slot, const Object& source) noexcept {
    try {
        Object copy;
        Object::Assign(copy, source);
        slot = std::move(copy);
        return true;
    } catch (...) {
        return false;
    }
}

// The bound copy at `at` (CALLVAR of "identity", one value): the argument
// it makes of the call it leads to (2 + its position), where only values
// pushed, read off, converted or computed by operators come between, or
// 1 where it leads to none so. Kept as the step's `extra` (0 where the
// step is no such copy); the call's `extra` notes the positions of such
// arguments.
std::uint16_t ArgumentOfCall(const ByteCode& chunk, std::vector<LaneStep>& steps, std::size_t at) {
    std::size_t depth = 0;  // values above the copy
    std::size_t ip = at + steps[at].length;
    for (int walked = 0; walked < 64 && ip + 1 < steps.size(); ++walked) {
        LaneStep& step = steps[ip];
        if (step.length == 0)
            return 1;
        if (step.op == OP_CALL) {
            if (step.length != 4 || depth + 1 > step.count)
                return 1;
            const std::size_t position = step.count - 1 - depth;
            if (position >= 16)
                return 1;
            step.extra = static_cast<std::uint16_t>(step.extra | (1u << position));
            return static_cast<std::uint16_t>(position + 2);
        }
        if (PlainPush(step) || step.op == OP_GETTHIS) {
            ++depth;
        } else if (step.op == OP_GETPROP || step.op == OP_CONVERT ||
                   (step.op == OP_CALLVAR && step.count == 1 && OnlyReadingNative(chunk, step.operand))) {
            if (depth < 1)
                return 1;
        } else if (TwoOperandBinary(step) || step.op == OP_GETIDX) {
            if (depth < 2)
                return 1;
            --depth;
        } else {
            return 1;
        }
        ip += step.length;
    }
    return 1;
}

// The code a call of the value runs where it is a closure, a function of
// the module or a bound method; null for anything else.
inline const ByteCode* CalledCode(const Object& callee) {
    if (const ClosureRecord* closure = ClosureOf(callee))
        return closure->function.get();
    if (std::shared_ptr<BoundMethodObject>* held = PeekBoundMethodValue(callee))
        return *held != nullptr ? (*held)->Code().get() : nullptr;
    const CallableObject* callable = CallableIn(callee);
    return callable != nullptr ? CallableObject::GetByteCode(*callable).get() : nullptr;
}

// Whether the bound copy at `at`, of the value `slot` refers to, may be left
// as that reference: it is an argument of a call (only reading steps
// between) of code that only reads that untyped parameter.
[[gnu::noinline]] bool LentToCall(const std::vector<LaneStep>& steps, std::size_t at, const Object* values,
                                  std::size_t base, std::size_t top) {
    const Object& slot = values[top - 1];
    if (!IsReference(&slot))
        return false;
    const Object* source = static_cast<const Object*>(LoadPointer(&slot));
    if (IsReference(source) || CopiedWhole(*source))
        return false;
    const std::size_t position = steps[at].extra - 2u;
    if (top - base < position + 2)
        return false;
    const Object* callee = &values[top - 2 - position];
    if (IsReference(callee))
        callee = static_cast<const Object*>(LoadPointer(callee));
    const ByteCode* body = CalledCode(*callee);
    if (body == nullptr || body->code.empty() || position >= body->parameterCount ||
        (position < body->parameterTypes.size() && body->parameterTypes[position] != 0))
        return false;
    return (LentParametersOf(*body) >> position & 1u) != 0;
}

}  // namespace

// Whether a frame's captured variables are those of the closure.
inline bool SameUpvalues(const std::vector<std::shared_ptr<UpvalueObject>>& held,
                         const std::vector<std::shared_ptr<UpvalueObject>>& wanted) noexcept {
    if (held.size() != wanted.size())
        return false;
    for (std::size_t index = 0; index < held.size(); ++index) {
        if (held[index] != wanted[index])
            return false;
    }
    return true;
}

// The comparison `entry` of two texts of one kind (CompareHeldTexts), its
// BOOL put into `target`; false, with nothing changed, for other operands.
[[gnu::always_inline]] inline bool PutTextComparison(std::uint8_t entry, const Object* left, const Object* right,
                                                     Object& target) {
    bool answer = false;
    if (!ScriptDetail::CompareHeldTexts(entry, left, right, answer))
        return false;
    PutScalar(target, static_cast<std::uint8_t>(TypeId::BOOL), BitsOf<std::uint8_t>(answer ? 1 : 0));
    return true;
}

// OtherBinary on operands other than two numbers (BOOL aside) of an
// operator of operands of any type.
// `hint` is the operator's hint, `entry` its entry, `leftType` and
// `rightType` the operands' types (ScalarType; the right one 0 where the
// left one is).
[[gnu::always_inline]] inline bool OtherOperands(const NativeHint* hint, std::uint8_t entry, std::uint8_t leftType,
                                                 std::uint8_t rightType, const Object* left, const Object* right,
                                                 Object& target) {
    if (hint == nullptr)
        return false;
    if (hint->kind == kHintTextComparison && hint->from == entry) {
        // Two texts of the operator's row, in order by their units, read in
        // place.
        const StorageManager manager = left->Manager();
        return (hint->to == static_cast<std::uint8_t>(TypeId::STRING)
                    ? manager == &StringManager || ScriptDetail::IsStringHolderManager(manager)
                    : ScriptDetail::IsWstringHolderManager(manager)) &&
               PutTextComparison(entry, left, right, target);
    }
    if (const bool compared = hint->kind == kHintDynamicBinary && hint->from == entry && entry >= 2 && entry <= 5;
        compared && (leftType == 0 || rightType == 0)) {
        // Two texts of one kind: in order by their units, read in place.
        return PutTextComparison(entry, left, right, target);
    }
    if ((hint->kind == kHintEquality && entry == 0) || (hint->kind == kHintInequality && entry == 1)) {
        if (leftType != 0 && rightType != 0)
            // Two numbers: compared in their common type (OtherBinary), a
            // BOOL in the general step.
            return false;
        // Two texts of one kind: equal when their units are.
        if (PutTextComparison(entry, left, right, target))
            return true;
        if (NullOrInstance(*left) && NullOrInstance(*right)) {
            // null equals only null, an instance only itself, as
            // Object::Equals compares them.
            const bool leftNull = left->Manager() == &EmptyManager;
            const bool rightNull = right->Manager() == &EmptyManager;
            const bool equal =
                leftNull || rightNull ? leftNull == rightNull : std::memcmp(left->Storage(), right->Storage(), 16) == 0;
            PutScalar(target, static_cast<std::uint8_t>(TypeId::BOOL),
                      BitsOf<std::uint8_t>((hint->kind == kHintEquality) == equal ? 1 : 0));
            return true;
        }
        if (const Object* other = left->Manager() == &EmptyManager ? right : left;
            (left->Manager() == &EmptyManager || right->Manager() == &EmptyManager) &&
            (ScriptDetail::IsStringHolderManager(other->Manager()) ||
             ScriptDetail::IsWstringHolderManager(other->Manager()))) {
            // A text its holder keeps and null: never equal, as
            // Object::Equals tells them apart by their kinds.
            PutScalar(target, static_cast<std::uint8_t>(TypeId::BOOL),
                      BitsOf<std::uint8_t>(hint->kind == kHintEquality ? 0 : 1));
            return true;
        }
        // Numbers and texts (a number compared with a text is compared as
        // its text): in the general step.
        const auto numberOrText = [](const Object& value) {
            return RunTimeScalarType(value) != 0 || value.IsString() || value.IsWstring();
        };
        if (numberOrText(*left) && numberOrText(*right))
            return false;
        // Values of which one is no plain scalar (null, an instance, a
        // collection): the same kind and the same contents.
        const bool equal = Object::Equals(*left, *right);
        PutScalar(target, static_cast<std::uint8_t>(TypeId::BOOL),
                  BitsOf<std::uint8_t>((hint->kind == kHintEquality) == equal ? 1 : 0));
        return true;
    }
    // Two numbers OtherBinary computes; anything else in the general step.
    return false;
}

// A binary operator whose operands are not two values of one common type,
// as the lane runs it by the hint of its function: the result in `target`
// (the left operand's slot); false, with nothing changed, where the general
// step runs it. Two numbers (BOOL aside) of an operator of operands of any
// type are computed at once in their common type.
[[gnu::noinline]] bool OtherBinary(const ByteCode& chunk, LaneStep& step, const Object* left, const Object* right,
                                   Object& target) {
    const std::uint8_t op = step.op;
    const NativeHint* hint = HintAt(chunk, step, step.operand);
    const std::uint8_t entry = kLaneBinaryEntry[op - OP_ADD];
    // Two STRINGs compared for equality (the usual test of a text), told by
    // their managers: equal when their characters are.
    if (left->Manager() == &StringManager && right->Manager() == &StringManager && entry <= 1 && hint != nullptr &&
        ((hint->kind == kHintEquality && entry == 0) || (hint->kind == kHintInequality && entry == 1) ||
         (hint->kind == kHintTextComparison && hint->from == entry &&
          hint->to == static_cast<std::uint8_t>(TypeId::STRING)))) {
        const std::uint32_t length = ByteText::Length(left->Storage());
        const bool equal = length == ByteText::Length(right->Storage()) &&
                           (length == 0 || std::memcmp(ByteText::Data(left->Storage()),
                                                       ByteText::Data(right->Storage()), length) == 0);
        PutScalar(target, static_cast<std::uint8_t>(TypeId::BOOL), BitsOf<std::uint8_t>(equal == (entry == 0) ? 1 : 0));
        return true;
    }
    const std::uint8_t leftType = ScalarType(left);
    const std::uint8_t rightType = leftType != 0 ? ScalarType(right) : 0;
    if (hint != nullptr && leftType >= 2 && rightType >= 2 &&
        ((hint->kind == kHintDynamicBinary && hint->from == entry) || (hint->kind == kHintEquality && entry == 0) ||
         (hint->kind == kHintInequality && entry == 1)))
        return kPromotedKernels.byTypes[leftType][rightType](op, left, right, target);
    return OtherOperands(hint, entry, leftType, rightType, left, right, target);
}

// The state the loop of plain steps takes and gives back: the step it is
// at, the top and the base of the frame's values, and the budget (each
// step counted as the lane counts it).
struct PlainLane {
    LaneStep* step;
    Object* top;
    Object* base;
    std::int64_t budget;
    // Read where a step needs them.
    LaneStep* steps;  // the chunk's first step; steps + size is the one past the end
    LaneStep* end;
    Object* values;
    std::size_t* reach;  // the mark of written slots, raised as the lane raises it
    std::size_t capacity;
    // The chunk's decoded steps, which hold its constants and the chunk.
    FusedRuns* fused;
    Object* receiver;  // the frame's
    bool limited;      // an instruction limit is set
    // The interpreter's frames and their count: the last is the frame's.
    const std::vector<std::unique_ptr<Interpreter::CallFrame>>* frames;
    const std::uint32_t* frameCount;
    // The interpreter's ring of instances kept alive while a reference to
    // one of their fields is on the stack, and its next place.
    std::shared_ptr<InstanceObject>* pins;
    // The ring's size, fixed: a place in it found without a division.
    static constexpr std::size_t kPinRing = 16;
    std::uint32_t* nextPin;
    // The interpreter, whose waiting methods a method read notes.
    Interpreter* interpreter;
    // The frame below which a return leaves the run, and whether a call or
    // a return changed the frame (the lane takes the new one).
    std::uint32_t baseFrame;
    bool switched;

    // The frame's chunk.
    [[gnu::always_inline]] const ByteCode& Chunk() const noexcept { return *fused->chunk; }
};

// A method read off the instance in a stack slot noted as waiting for the
// call that takes it at once, as the lane's code notes it.
struct PlainMethodNotes {
    // Whether a debugger watches the run (the general step then makes
    // bound methods).
    [[gnu::always_inline]] static bool Watched(const Interpreter& interpreter) noexcept {
        return interpreter.debugger_ != nullptr;
    }
    [[gnu::always_inline]] static void Wait(Interpreter& interpreter, std::size_t slot, InstanceObject& instance,
                                            const ClassMethod& method) {
        interpreter.DropPendingMethods(slot);
        interpreter.waitingMethods_.push_back(Interpreter::WaitingMethod{slot, &instance, &method});
    }
};

// NEW in the loop of plain steps, as the general step runs it.
struct PlainInstances {
    [[gnu::always_inline]] static bool New(Interpreter& interpreter, Object& slot) noexcept {
        return interpreter.NewInPlace(slot);
    }
};

// TakeFunction's change to a function other than the three it keeps: the
// one run longest ago let go of for it.
[[gnu::noinline]] void RotateFunction(Interpreter::CallFrame& frame, const std::shared_ptr<ByteCode>& function) {
    frame.ownChunk.swap(frame.spareChunk);
    frame.ownChunk.swap(frame.olderChunk);
    if (frame.ownChunk != function)
        frame.ownChunk = function;
}
// The function a call through the frame runs, another than the one it ran
// last: the two before that are kept beside it, so that a frame whose calls
// go round two or three functions (the methods a loop calls one after
// another) swaps them, in line, and counts no references.
[[gnu::always_inline]] inline void TakeFunction(Interpreter::CallFrame& frame,
                                                const std::shared_ptr<ByteCode>& function) {
    if (frame.spareChunk == function) {
        frame.ownChunk.swap(frame.spareChunk);
    } else if (frame.olderChunk == function) {
        // (The three kept in line: the one run longest ago to the front.)
        frame.ownChunk.swap(frame.olderChunk);
        frame.olderChunk.swap(frame.spareChunk);
    } else {
        RotateFunction(frame, function);
    }
}

// The captured variables of the function taken by a frame's list of
// others: where the list holds as many, each only where it differs
// (closures made by one function share the variables of the functions
// around it), one owner more of each new variable and one less of each old
// one, as assigning the list counts them.
[[gnu::noinline]] void RetakeUpvalues(std::vector<std::shared_ptr<UpvalueObject>>& held,
                                      const std::vector<std::shared_ptr<UpvalueObject>>& upvalues) {
    if (held.size() != upvalues.size()) {
        held.assign(upvalues.begin(), upvalues.end());
        return;
    }
    for (std::size_t index = 0; index < upvalues.size(); ++index) {
        if (held[index] != upvalues[index])
            held[index] = upvalues[index];
    }
}

// The same for the captured variables of the function, of which the frame
// keeps those of its last four calls, the latest first: a frame whose calls
// go round methods that capture a few names of their module each takes the
// kept list of the same variables back, counting no owners; where none is
// theirs, the list of the call run longest ago takes them.
// (Each kept list is compared where it lies; the one found, or the last
// one, is swapped to the front and those before it each one place back.)
[[gnu::noinline]] void TakeUpvalues(Interpreter::CallFrame& frame,
                                    const std::vector<std::shared_ptr<UpvalueObject>>& upvalues) {
    std::vector<std::shared_ptr<UpvalueObject>>& spare = frame.spareUpvalues;
    if (SameUpvalues(spare, upvalues)) {
        frame.upvalues.swap(spare);
        return;
    }
    std::array<std::vector<std::shared_ptr<UpvalueObject>>, 2>& older = frame.olderUpvalues;
    if (SameUpvalues(older[0], upvalues)) {
        frame.upvalues.swap(older[0]);
        spare.swap(older[0]);
        return;
    }
    const bool found = SameUpvalues(older[1], upvalues);
    frame.upvalues.swap(older[1]);
    spare.swap(older[1]);
    older[0].swap(older[1]);
    if (!found)
        RetakeUpvalues(frame.upvalues, upvalues);
}

// SameUpvalues, the usual single captured variable (a function of a module
// that calls itself) compared in line.
[[gnu::always_inline]] inline bool SameCaptures(const std::vector<std::shared_ptr<UpvalueObject>>& held,
                                                const std::vector<std::shared_ptr<UpvalueObject>>& wanted) noexcept {
    if (held.size() != wanted.size())
        return false;
    return held.size() == 1 ? held[0] == wanted[0] : SameUpvalues(held, wanted);
}

// A frame change of the lane and of the loop of plain steps: a CALL of a
// script callee whose checks pass enters its frame, a RETURN to a script
// caller leaves it, both as the general step does them. The loop of plain
// steps takes only what cannot fail or call out (kPlain): a callee whose
// decoded steps exist and whose body has no plan to make or run, a returned
// value that is a plain scalar or moves off the frame's own slots.
struct FrameChanges {
    using CallFrame = Interpreter::CallFrame;
    static inline const std::vector<std::shared_ptr<UpvalueObject>> kNoCaptures;
    enum Called : std::uint8_t { kNotCalled, kCalledClosure, kCalledOther };

    // The decoded steps of a chunk, where they are made.
    [[gnu::always_inline]] static FusedRuns* DecodedOf(const ByteCode& chunk) noexcept {
        auto* runs = static_cast<FusedRuns*>(chunk.fusedRuns.get());
        return runs != nullptr && runs->chunk == &chunk ? runs : nullptr;
    }
    // Whether the loop of plain steps goes on in the body: decoded, with
    // no plan to run (nor, for a closure, one still to be looked for).
    [[gnu::always_inline]] static bool PlainState(const FusedRuns& runs, bool closure) noexcept {
        return runs.bodyState != 0 && (!closure || runs.bodyState != kNotLooked);
    }

    // The frame of a call whose checks have passed (callee in `slots`,
    // `count` arguments above it) set up and counted, at ip 0, with the
    // body's captured variables, and the receiver of a method (none for a
    // closure); the caller left at `start`, to go on at `next`. The frame's
    // super class is left as it is: the method of a bound record or one
    // that waits for its call is found along the classes of its receiver,
    // where `super` finds the class that declares it (SuperClassOf), and a
    // frame without receiver has no `super`. A method that waited for its
    // call (`waited`) takes its receiver without counting an owner where
    // it can: the calling frame's own receiver is borrowed (that frame
    // holds it until this one has gone), and an instance the callee's slot holds itself is moved into
    // the frame, the slot left referring to it.
    [[gnu::always_inline]] static CallFrame& Enter(Interpreter& in, CallFrame& caller, Object* values,
                                                   std::size_t start, std::size_t next, std::size_t slots,
                                                   std::uint8_t count, const std::shared_ptr<ByteCode>& function,
                                                   const std::vector<std::shared_ptr<UpvalueObject>>& upvalues,
                                                   const Object* receiver, bool waited) {
        caller.start = start;
        caller.ip = next;
        CallFrame& called = *in.frames_[in.frameCount_];
        called.start = 0;
        called.ip = 0;
        called.slots = slots;
        called.argumentCount = count;
        called.OwnFunction();
        if (called.ownChunk != function)
            TakeFunction(called, function);
        // A frame keeps the captured variables of the function it ran last
        // (see Leave): a recursive call finds them in place and counts no
        // references (nor, told in line, a function that captures nothing
        // called where one ran that captured nothing).
        if ((!called.upvalues.empty() || !upvalues.empty()) && !SameCaptures(called.upvalues, upvalues))
            TakeUpvalues(called, upvalues);
        // A bare frame (the usual one above the top, see Leave) has
        // nothing to reset.
        const bool bare = called.bare;
        if (!bare) {
            if (called.openUpvalues != nullptr)
                called.openUpvalues.reset();
            if (!called.importName.empty())
                called.importName.clear();
            called.importTarget = 0;
        }
        // (A frame above the top borrows nothing: see Leave.)
        if (waited &&
            (bare || (called.receiver.Manager() == &EmptyManager && called.receiver.TypeEntry() == nullptr)) &&
            receiver->Manager() == &InstanceValueManager && receiver->TypeEntry() == nullptr &&
            (receiver == &caller.receiver || receiver == &values[slots])) {
            std::memcpy(called.receiver.Storage(), receiver->Storage(), 16);
            called.receiver.SetManager(&InstanceValueManager);
            if (receiver == &caller.receiver) {
                called.borrowedReceiver = true;
            } else {
                StorePointer(&values[slots], &called.receiver);
                values[slots].SetManager(&ObjectReferenceManager);
            }
        } else if (receiver != nullptr) {
            LaneAssign(called.receiver, *receiver);
        } else if (!bare && (called.receiver.Manager() != &EmptyManager || called.receiver.TypeEntry() != nullptr)) {
            LaneReset(called.receiver);
        }
        called.bare = receiver == nullptr;
        ++in.frameCount_;
        return called;
    }

    // CALL with `count` arguments below `top` of a closure, a function
    // value without captured variables (a function declared at the top of
    // a module), a method bound to an instance or one read off the
    // instance in the callee's slot that waits for this call, with one
    // argument per parameter of the types it declares: its frame entered
    // as the general step enters it; kNotCalled, with nothing changed, for
    // every other call, which takes the general step.
    // What a call of the loop of plain steps entered: the callee's frame
    // and its decoded steps, found by the checks (not looked up again).
    struct Entered {
        CallFrame* frame = nullptr;
        FusedRuns* runs = nullptr;
    };

    template <bool kPlain>
    [[gnu::always_inline]] static Called Call(Interpreter& in, CallFrame& caller, Object* values, std::size_t base,
                                              std::size_t top, std::uint8_t count, std::size_t start, std::size_t next,
                                              Entered* entered = nullptr) {
        if (count + 1u > top - base)
            return kNotCalled;
        return CallAt<kPlain>(in, caller, values, top - count - 1, count, start, next, entered);
    }
    // The same for a callee in `slots` whose arguments the stack holds.
    template <bool kPlain>
    [[gnu::always_inline]] static Called CallAt(Interpreter& in, CallFrame& caller, Object* values, std::size_t slots,
                                                std::uint8_t count, std::size_t start, std::size_t next,
                                                Entered* entered = nullptr) {
        if (in.frameCount_ >= in.frames_.size())
            return kNotCalled;
        const Object* callee = Follow(&values[slots]);
        const Object* arguments = &values[slots + 1];
        // The checks of every callee's body; for the loop of plain steps,
        // its decoded steps first (made only for code there is), kept in
        // `runs`.
        FusedRuns* runs = nullptr;
        auto fits = [&](const ByteCode* body, bool closure) __attribute__((always_inline)) {
            if constexpr (kPlain) {
                if (body == nullptr)
                    return false;
                runs = DecodedOf(*body);
                if (runs == nullptr || !PlainState(*runs, closure))
                    return false;
                return runs->entry == count ||
                       (runs->entry == (count | kEntryTyped) && ArgumentsHaveParameterTypes(*body, arguments, count));
            } else {
                return body != nullptr && !body->code.empty() && count == body->parameterCount &&
                       (body->parameterTypes.empty() || ArgumentsHaveParameterTypes(*body, arguments, count));
            }
        };
        // The frame entered, told to the loop of plain steps.
        auto took = [&](CallFrame & frame) __attribute__((always_inline)) {
            if constexpr (kPlain)
                *entered = Entered{&frame, runs};
        };
        if (const ClosureRecord* closure = ClosureOf(*callee)) {
            if (!fits(closure->function.get(), true))
                return kNotCalled;
            took(Enter(in, caller, values, start, next, slots, count, closure->function, closure->upvalues, nullptr,
                       false));
            return kCalledClosure;
        }
        if (std::shared_ptr<BoundMethodObject>* held = PeekBoundMethodValue(*callee); held != nullptr && *held) {
            // A method bound to an instance: the receiver. The bound record
            // may go with the callee's slot: what the frame takes from it
            // is held by the frame first.
            BoundMethodObject& bound = **held;
            std::shared_ptr<InstanceObject>* instance = PeekInstanceValue(bound.Receiver());
            if (fits(bound.Code().get(), false) && instance != nullptr && *instance != nullptr &&
                (*instance)->Class() != nullptr) {
                took(Enter(in, caller, values, start, next, slots, count, bound.Code(), bound.Upvalues(),
                           &bound.Receiver(), false));
                return kCalledOther;
            }
        } else if (!in.waitingMethods_.empty()) {
            // The method noted last waits for this very call (no entry
            // lies above it), or PendingMethod sorts the entries out.
            InstanceObject* instance = LaneInstance(*callee);
            const Interpreter::WaitingMethod& last = in.waitingMethods_.back();
            const ClassMethod* method = last.slot == slots && last.instance == instance && instance != nullptr
                                            ? last.method
                                            : in.PendingMethod(slots, *callee);
            if (method != nullptr && fits(method->code.get(), false) && instance != nullptr &&
                instance->Class() != nullptr) {
                in.waitingMethods_.pop_back();
                took(
                    Enter(in, caller, values, start, next, slots, count, method->code, method->upvalues, callee, true));
                return kCalledOther;
            }
        }
        // (Every other callee, and those above whose checks refused.)
        const CallableObject* callable = CallableIn(*callee);
        if (callable == nullptr)
            return kNotCalled;
        const std::shared_ptr<ByteCode>& body = CallableObject::GetByteCode(*callable);
        if (!fits(body.get(), false))
            return kNotCalled;
        took(Enter(in, caller, values, start, next, slots, count, body, kNoCaptures, nullptr, false));
        return kCalledOther;
    }

    // RETURN from the frame (its values from `base`, `top` above the
    // returned value) to the function or module that called it: a plain
    // scalar as its bytes, any other value as the general step takes it,
    // the frame dropped and `top` just above the value, where the callee
    // was; false, with nothing changed, for the end of the run, of a module,
    // and for frames that still hold captured slots, which take the general
    // step.
    template <bool kPlain>
    [[gnu::always_inline]] static bool Leave(Interpreter& in, CallFrame& frame, Object* values, std::size_t base,
                                             std::size_t& top, std::uint32_t baseFrame) {
        if (top <= base || in.frameCount_ - 1 == baseFrame || in.frameCount_ < 2 ||
            (!frame.bare && (!frame.importName.empty() || frame.openUpvalues != nullptr)))
            return false;
        // The frame dropped, the captured variables and the super class
        // kept with it until the next call through it or the end of the
        // run, and left bare; the slot where the callee was, for the
        // returned value.
        auto drop = [&]() __attribute__((always_inline))->Object& {
            const std::size_t slots = frame.slots;
            if (!frame.bare) {
                if ((frame.receiver.Manager() != &EmptyManager || frame.receiver.TypeEntry() != nullptr) &&
                    !ForgetReceiver(frame) &&
                    (frame.receiver.TypeEntry() != nullptr ||
                     !LetGoShared(frame.receiver, PeekInstanceValue(frame.receiver))))
                    LaneReset(frame.receiver);
                frame.importTarget = 0;
                frame.bare = true;
            }
            --in.frameCount_;
            top = slots + 1;
            return values[slots];
        };
        const Object* value = Follow(&values[top - 1]);
        if (!IsPlainScalar(value)) {
            const bool own = value >= &values[base] && value < &values[top];
            // A value the stack holds itself, or a local of the frame
            // (which no closure captures, see above), goes with the frame:
            // taken over rather than copied. One that moves as its bytes
            // is held as them while the frame goes (as moving it into a
            // temporary and on would).
            if (own && value->TypeEntry() == nullptr && ScriptDetail::MovesAsBytes(value->Manager())) {
                Object& source = *const_cast<Object*>(value);
                const Bits16 bits = Read<Bits16>(&source);
                const StorageManager manager = source.Manager();
                ScriptDetail::ClearStorage(&source);
                source.SetManager(&EmptyManager);
                // (The callee's slot, where the value goes, a reference to
                // the receiver or a number as a rule: overwritten in line.)
                Object& result = drop();
                if (result.TypeEntry() == nullptr && Overwritable(&result)) {
                    std::memcpy(result.Storage(), bits.bytes, 16);
                    result.SetManager(manager);
                } else {
                    PutMoved(result, bits, manager);
                }
                return true;
            }
            if (kPlain && !own)
                return false;
            Object copy;
            if (own)
                LaneMove(copy, *const_cast<Object*>(value));
            else
                LaneAssign(copy, *value);
            Object& result = drop();
            LaneMove(result, copy);
            return true;
        }
        // The returned copy, taken before the frame goes.
        const Bits16 bits = Read<Bits16>(value);
        const StorageManager manager = value->Manager();
        IQvMeasTypeEntry* entry = value->TypeEntry();
        if (entry != nullptr)
            entry->QvAddRef();
        Object& result = drop();
        if (Overwritable(&result) || LetGoInLine(result) || LetGoCallable(result)) {
            DropTypeEntry(result);
            std::memcpy(result.Storage(), bits.bytes, 16);
            result.SetManager(manager);
            if (entry != nullptr)
                result.AdoptTypeEntry(entry);
        } else {
            Object made;
            std::memcpy(made.Storage(), bits.bytes, 16);
            made.SetManager(manager);
            made.AdoptTypeEntry(entry);
            result = std::move(made);
        }
        return true;
    }

    // The decoded steps a hint names (a frame's note of its caller's, a
    // method's of its code's) into `runs`, where `code` holds those very
    // steps still; false otherwise. What follows reads them through the
    // hint, so that the next step waits for the hint's load rather than for
    // the code's (the empty asm keeps the compiler from taking the code's
    // value instead).
    [[gnu::always_inline]] static bool HintedSteps(void* hint, const ByteCode* code, FusedRuns*& runs) noexcept {
        runs = static_cast<FusedRuns*>(hint);
        if (runs == nullptr || code == nullptr || DecodedOf(*code) != runs) [[unlikely]]
            return false;
#if defined(__GNUC__)
        asm("" : "+r"(runs));
#endif
        return true;
    }
    // The decoded steps the loop of plain steps reads.
    [[gnu::always_inline]] static void TakeSteps(PlainLane& lane, FusedRuns& runs) noexcept {
        lane.steps = runs.steps.data();
        lane.end = lane.steps + runs.size;
        lane.fused = &runs;
    }
    // What the loop of plain steps reads of the frame, from its decoded
    // steps.
    [[gnu::always_inline]] static void Take(PlainLane& lane, CallFrame& frame, FusedRuns& runs) noexcept {
        lane.base = lane.values + frame.slots;
        lane.receiver = &frame.receiver;
        TakeSteps(lane, runs);
    }
    // The same for a frame change of the loop of plain steps, whose lane
    // reads the decoded steps of the frame it leaves (alive while that
    // frame is): a frame of the same chunk (a function or method calling
    // itself, or returning to itself) changes only the base and the
    // receiver.
    [[gnu::always_inline]] static void Switch(PlainLane& lane, CallFrame& frame, FusedRuns& runs) noexcept {
        lane.base = lane.values + frame.slots;
        lane.receiver = &frame.receiver;
        if (lane.fused != &runs)
            TakeSteps(lane, runs);
    }

    // The usual call of the loop of plain steps told apart first, with
    // only the tests it needs: a method read off an instance that waits
    // for this call (borrowed where it is the calling frame's own receiver,
    // moved where the callee's slot holds it itself), of a body whose decoded steps go on with
    // one argument per untyped parameter, into a bare frame that holds its
    // captured variables already. It enters the frame as Enter does for it; false, with nothing
    // changed, for every other call (PlainCall takes it the long way).
    [[gnu::always_inline]] static bool QuickMethodCall(PlainLane& lane, const LaneStep* step, Object* top) noexcept {
        Interpreter& in = *lane.interpreter;
        const std::uint8_t count = step->count;
        Object* const callee = top - count - 1;
        const std::uint32_t depth = in.frameCount_;
        if (callee < lane.base || depth >= in.frames_.size()) [[unlikely]]
            return false;
        if (in.waitingMethods_.empty())
            return QuickFunctionCall(lane, step, callee, depth);
        const std::size_t slots = static_cast<std::size_t>(callee - lane.values);
        const Interpreter::WaitingMethod& last = in.waitingMethods_.back();
        Object* const held = Follow(callee);
        if (last.slot != slots || held->Manager() != &InstanceValueManager || held->TypeEntry() != nullptr) [[unlikely]]
            return false;
        // (A note names an instance: no null held matches it.)
        InstanceObject* const instance = PeekInstanceValue(*held)->get();
        if (last.instance != instance) [[unlikely]]
            return false;
        const ClassMethod& method = *last.method;
        const ByteCode* body = method.code.get();
        // The callee's decoded steps as its last call found them with the
        // method, else looked up and noted there.
        FusedRuns* runs = nullptr;
        if (!HintedSteps(method.decodedSteps, body, runs)) [[unlikely]] {
            runs = body != nullptr ? DecodedOf(*body) : nullptr;
            if (runs == nullptr)
                return false;
            method.decodedSteps = runs;
        }
        ClassObject* const type = instance->Class().get();
        if (runs->bodyState == 0 || runs->entry != count || type == nullptr) [[unlikely]]
            return false;
        CallFrame& caller = *in.frames_[depth - 1];
        CallFrame& called = *in.frames_[depth];
        const bool borrowed = held == &caller.receiver;
        if (!ReadyFrame(called)) [[unlikely]]
            return false;
        // (The method's function and captured variables are used where they
        // lie: its class, reached through the receiver, holds them.)
        called.Borrow(method);
        in.waitingMethods_.pop_back();
        SetQuickFrames(lane, step, caller, called, slots);
        // (The frame's super class is left as it is, as Enter leaves it.)
        if (borrowed || held == callee) {
            std::memcpy(called.receiver.Storage(), held->Storage(), 16);
            called.receiver.SetManager(&InstanceValueManager);
            if (borrowed) {
                called.borrowedReceiver = true;
            } else {
                StorePointer(callee, &called.receiver);
                callee->SetManager(&ObjectReferenceManager);
            }
        } else {
            LaneAssign(called.receiver, *held);
        }
        called.bare = false;
        return EnterQuickFrame(lane, called, depth, *runs);
    }

    // The calling frame left at the call `step` and the called frame set
    // at the start of its function, the callee in `slots` (QuickMethodCall,
    // QuickFunctionCall, which give it its function).
    [[gnu::always_inline]] static void SetQuickFrames(PlainLane& lane, const LaneStep* step, CallFrame& caller,
                                                      CallFrame& called, std::size_t slots) noexcept {
        const std::size_t start = static_cast<std::size_t>(step - lane.steps);
        caller.start = start;
        caller.ip = start + step->length;
        caller.callerSteps = lane.fused;
        called.start = 0;
        called.ip = 0;
        called.slots = slots;
        called.argumentCount = step->count;
    }

    // The called frame, above `depth` frames, entered: the lane goes on at
    // its first step.
    [[gnu::always_inline]] static bool EnterQuickFrame(PlainLane& lane, CallFrame& called, std::uint32_t depth,
                                                       FusedRuns& runs) noexcept {
        lane.interpreter->frameCount_ = depth + 1;
        Switch(lane, called, runs);
        lane.switched = true;
        lane.step = lane.steps;
        return true;
    }

    // Whether two values hold the same instance.
    [[gnu::always_inline]] static bool SameInstance(const Object& one, const Object& other) noexcept {
        const std::shared_ptr<InstanceObject>* first = PeekInstanceValue(one);
        const std::shared_ptr<InstanceObject>* second = PeekInstanceValue(other);
        return first != nullptr && second != nullptr && first->get() == second->get();
    }

    // Whether LetGoInLine or LetGoCallable lets go of the value in line
    // (nothing done here).
    [[gnu::always_inline]] static bool SharedElsewhere(const Object& object) noexcept {
        if (object.TypeEntry() != nullptr)
            return false;
        if (const std::shared_ptr<ClosureRecord>* share = PeekClosureShare(object))
            return share->use_count() > 1;
        if (std::shared_ptr<InstanceObject>* instance = PeekInstanceValue(object))
            return instance->use_count() > 1;
        if (std::shared_ptr<BoundMethodObject>* bound = PeekBoundMethodValue(object))
            return bound->use_count() > 1;
        return object.Manager() == &CallableManager && InlineValue<CallableObject>(&object)->SharesModel();
    }

    // Whether a frame above the top holds nothing to close, drop or reset
    // but what Enter resets in line (a frame left by the general step
    // holds no receiver, but is not marked bare).
    [[gnu::always_inline]] static bool ReadyFrame(CallFrame& frame) noexcept {
        if (frame.bare)
            return true;
        if (frame.openUpvalues != nullptr || !frame.importName.empty() || frame.receiver.Manager() != &EmptyManager ||
            frame.receiver.TypeEntry() != nullptr)
            return false;
        frame.importTarget = 0;
        return true;
    }

    // The captured variables of the function a frame above the top takes
    // (it keeps those of the functions of its last four calls; the frame
    // takes its own function and list again first),
    // before anything else of the frame changes: false, nothing entered,
    // where no memory is left for them.
    // (Where `alternating`, calls that alternate between two functions,
    // such as closures of one function that capture other variables, find
    // the other's list kept beside it, swapped in line.)
    template <bool alternating = false>
    [[gnu::always_inline]] static bool TakeCaptures(
        CallFrame& frame, const std::vector<std::shared_ptr<UpvalueObject>>& upvalues) noexcept {
        frame.OwnFunction();
        if ((upvalues.empty() && frame.upvalues.empty()) || SameCaptures(frame.upvalues, upvalues))
            return true;
        if (alternating && SameCaptures(frame.spareUpvalues, upvalues)) {
            frame.upvalues.swap(frame.spareUpvalues);
            return true;
        }
        try {
            TakeUpvalues(frame, upvalues);
        } catch (...) {
            return false;
        }
        return true;
    }

    // QuickMethodCall's call of a closure or of a function value of a
    // module's code, where no method waits, as Enter enters it.
    [[gnu::always_inline]] static bool QuickFunctionCall(PlainLane& lane, const LaneStep* step, Object* callee,
                                                         std::uint32_t depth) noexcept {
        Interpreter& in = *lane.interpreter;
        const Object* value = Follow(callee);
        const std::shared_ptr<ByteCode>* body = nullptr;
        const std::vector<std::shared_ptr<UpvalueObject>>* upvalues = &kNoCaptures;
        bool closure = false;
        if (const ClosureRecord* record = ClosureOf(*value)) {
            body = &record->function;
            upvalues = &record->upvalues;
            closure = true;
        } else if (const CallableObject* callable = CallableIn(*value)) {
            body = &CallableObject::GetByteCode(*callable);
        } else {
            return false;
        }
        const std::uint8_t count = step->count;
        FusedRuns* const runs = *body != nullptr ? DecodedOf(**body) : nullptr;
        if (runs == nullptr || !PlainState(*runs, closure) || runs->entry != count) [[unlikely]]
            return false;
        CallFrame& caller = *in.frames_[depth - 1];
        CallFrame& called = *in.frames_[depth];
        if (!ReadyFrame(called) || !TakeCaptures<true>(called, *upvalues)) [[unlikely]]
            return false;
        SetQuickFrames(lane, step, caller, called, static_cast<std::size_t>(callee - lane.values));
        if (called.ownChunk != *body)
            TakeFunction(called, *body);
        called.bare = true;
        return EnterQuickFrame(lane, called, depth, *runs);
    }

    // The usual return of the loop of plain steps told apart first: a plain
    // scalar or null without type entry, or a value of the frame's own that moves
    // as its bytes (with its type entry), given back to a caller with
    // decoded steps, from a frame that is bare or holds only its receiver (borrowed, or
    // one that others hold too), into the callee's slot that owns nothing.
    // It leaves the frame as Leave does for it; false, with nothing
    // changed, for every other return (PlainReturn takes it the long way).
    // (kNull: the return of null that OP_NULL before it would push, which
    // it does not.)
    template <bool kNull = false>
    [[gnu::always_inline]] static bool QuickReturn(PlainLane& lane, Object* top) noexcept {
        Interpreter& in = *lane.interpreter;
        const std::uint32_t depth = in.frameCount_;
        Object* const base = lane.base;
        if (depth < 2 || depth - 1 == lane.baseFrame || top <= base) [[unlikely]]
            return false;
        const std::unique_ptr<CallFrame>* const frames = in.frames_.data();
        CallFrame& caller = *frames[depth - 2];
        CallFrame& frame = *frames[depth - 1];
        // The caller's decoded steps as its call noted them.
        FusedRuns* runs = nullptr;
        if (!HintedSteps(caller.callerSteps, caller.Code().get(), runs) || caller.ip >= runs->size) [[unlikely]]
            return false;
        // The callee's slot, where the value goes (the frame's values start
        // there).
        Object& result = *base;
        if (result.TypeEntry() != nullptr) [[unlikely]]
            return false;
        // A plain scalar without type entry is copied; a value of the
        // frame's own above the callee's slot that moves as its bytes, such
        // as the null of a body's end or a list a local holds, is taken over
        // with its type entry, the source emptied.
        Object* const value = kNull ? nullptr : Follow(top - 1);
        // (Null without type entry, the usual value of a body's end, is
        // copied as a scalar is, told without a look into the table of
        // scalars: nothing is to be taken from where it lies.)
        bool scalar = true;
        if constexpr (!kNull) {
            const bool null = value->Manager() == &EmptyManager && value->TypeEntry() == nullptr;
            scalar = null || (value->Manager() != &EmptyManager && IsPlainScalar(value));
            if (scalar ? value->TypeEntry() != nullptr
                       : value <= base || value >= top || !ScriptDetail::MovesAsBytes(value->Manager())) [[unlikely]]
                return false;
        }
        // The callee's slot: a reference to the receiver or a number as a
        // rule, a copy of a function value others hold let go of in line
        // (looked at first, let go of once nothing refuses). An instance
        // there that is the frame's own receiver too is not: the frame lets
        // go of its share first, and what the slot held may be the last.
        const bool overwritable = IsReference(&result) || Overwritable(&result);
        if (!overwritable && (!SharedElsewhere(result) || SameInstance(result, frame.receiver))) [[unlikely]]
            return false;
        if (!frame.bare) {
            if (frame.openUpvalues != nullptr || !frame.importName.empty()) [[unlikely]]
                return false;
            if (!ForgetReceiver(frame) &&
                (frame.receiver.Manager() != &EmptyManager || frame.receiver.TypeEntry() != nullptr) &&
                (frame.receiver.TypeEntry() != nullptr ||
                 !LetGoShared(frame.receiver, PeekInstanceValue(frame.receiver)))) [[unlikely]]
                return false;
            frame.importTarget = 0;
            frame.bare = true;
        }
        if (!overwritable && !LetGoInLine(result))
            LetGoCallable(result);
        in.frameCount_ = depth - 1;
        if constexpr (kNull) {
            std::memset(result.Storage(), 0, 16);
            result.SetManager(&EmptyManager);
        } else {
            const Bits16 bits = Read<Bits16>(value);
            const StorageManager manager = value->Manager();
            IQvMeasTypeEntry* entry = nullptr;
            if (!scalar) {
                ScriptDetail::ClearStorage(value);
                value->SetManager(&EmptyManager);
                entry = value->DetachTypeEntry();
            }
            std::memcpy(result.Storage(), bits.bytes, 16);
            result.SetManager(manager);
            if (entry != nullptr)
                result.AdoptTypeEntry(entry);
        }
        Switch(lane, caller, *runs);
        lane.switched = true;
        lane.step = lane.steps + caller.ip;
        lane.top = &result + 1;
        return true;
    }

    // The CALL at `step` of the loop of plain steps, where the callee is
    // one it goes on in: the callee's frame entered and the lane given its
    // first step (`lane.step`); false, with nothing changed, for every
    // other. (The loop's step and top are given as values, not addresses,
    // so that they stay in registers.)
    // (The loop of plain steps tries QuickMethodCall in line first.)
    [[gnu::noinline]] static bool PlainCall(PlainLane& lane, const LaneStep* step, Object* top) noexcept {
        Interpreter& in = *lane.interpreter;
        const std::uint8_t count = step->count;
        // (The callee and its arguments on the frame's stack, told apart
        // from the slots below as pointers.)
        if (top - lane.base < count + 1)
            return false;
        const std::size_t start = static_cast<std::size_t>(step - lane.steps);
        CallFrame& caller = *in.frames_[in.frameCount_ - 1];
        Entered entered;
        try {
            if (CallAt<true>(in, caller, lane.values, static_cast<std::size_t>(top - lane.values) - count - 1, count,
                             start, start + step->length, &entered) == kNotCalled)
                return false;
        } catch (...) {
            // (Nothing is entered where an allocation fails: the lane's
            // other code takes the call again.)
            return false;
        }
        caller.callerSteps = lane.fused;
        Switch(lane, *entered.frame, *entered.runs);
        lane.switched = true;
        lane.step = lane.steps;
        return true;
    }

    // The RETURN of the loop of plain steps to a caller with decoded
    // steps: the frame left and the lane given the caller's step after its
    // call and the top (`lane.step`, `lane.top`); false, with nothing
    // changed, for every other.
    // (The loop of plain steps tries QuickReturn in line first.)
    [[gnu::noinline]] static bool PlainReturn(PlainLane& lane, Object* top) noexcept {
        Interpreter& in = *lane.interpreter;
        if (in.frameCount_ < 2)
            return false;
        CallFrame& caller = *in.frames_[in.frameCount_ - 2];
        FusedRuns* runs = caller.Code() != nullptr ? DecodedOf(*caller.Code()) : nullptr;
        if (runs == nullptr || caller.ip >= runs->size)
            return false;
        std::size_t at = static_cast<std::size_t>(top - lane.values);
        if (!Leave<true>(in, *in.frames_[in.frameCount_ - 1], lane.values,
                         static_cast<std::size_t>(lane.base - lane.values), at, lane.baseFrame))
            return false;
        Switch(lane, caller, *runs);
        lane.switched = true;
        lane.step = lane.steps + caller.ip;
        lane.top = lane.values + at;
        return true;
    }
};

// Widens the mark of written slots to cover `slots`; the new end of the
// writable slots (nullptr where the stack has too few).
[[gnu::noinline]] Object* WidenPlain(PlainLane& lane, std::size_t slots) noexcept {
    if (!RaiseReach(*lane.reach, lane.capacity, slots))
        return nullptr;
    return lane.values + *lane.reach;
}

// Releases the stale value of the slot a push overwrites: a short STRING
// (which owns nothing) emptied, and an instance or bound method that
// another owner keeps let go of, in line.
[[gnu::noinline]] void ReleasePlain(Object& slot) noexcept {
    // (A shared value others still hold and a short text, the usual ones,
    // told first: no call out of line for them.)
    if (LetGoInLine(slot) || EmptiedShortText(slot))
        return;
    if (StructRecord::QuickRelease(slot)) {
        DropTypeEntry(slot);
        return;
    }
    ReleaseInPlace(slot);
}

// Lets go of the instance a stack slot holds, the slot left empty and
// without type entry.
[[gnu::noinline]] void DropHeld(Object& slot) noexcept {
    if (!LetGoInLine(slot))
        ReleaseInPlace(slot);
}

// What a property instruction after a local read did with a field of the
// instance the local holds.
// kFieldTested: the field read, tested against null by the two steps after
// the property instruction, and the BOOL put at the top in its place.
// kFieldContainer: a reference to the field, which holds a list, DICT, MAP
// or text, put at the top (PlainContainerField goes on from there).
// kFieldElement, kFieldElementStored: an element of the container the field
// holds read (put at the top) or written (the value below kept) by the two
// steps after the property instruction, a local's read or a constant and
// the subscript.
// kFieldLength: len() of the text or list the field holds, called by the
// step after the property instruction, put at the top.
// kFieldTextUnit: a character of the text the field holds, at a position a
// plain scalar field of `this` holds, read (put at the top) by the three
// steps after the property instruction, `this`, its property instruction
// and the subscript.
enum PlainField : std::uint8_t {
    kFieldNone,
    kFieldRead,
    kFieldStored,
    kFieldStoredPopped,
    kFieldTested,
    kFieldElement,
    kFieldElementStored,
    kFieldContainer,
    kFieldLength,
    kFieldTextUnit
};

bool PlainLength(const Object& of, Object& target,
                 std::uint8_t type = static_cast<std::uint8_t>(TypeId::DINT)) noexcept;

// The count `length` put into `target`, which owns nothing, as len() puts
// it: a DINT, or as its conversion to the integer or real `type` gives it,
// without type entry.
[[gnu::always_inline]] inline void PutCount(Object& target, std::uint32_t length, std::uint8_t type) noexcept {
    // (PutScalar's own path for a slot that may be overwritten.)
    const std::int64_t count = static_cast<std::int32_t>(length);
    const Bits16 bits = IsIntegerType(type) ? NarrowedBits(static_cast<std::uint64_t>(count), type)
                        : type == static_cast<std::uint8_t>(TypeId::LREAL) ? BitsOf(static_cast<double>(count))
                                                                           : BitsOf(static_cast<float>(count));
    DropTypeEntry(target);
    std::memcpy(target.Storage(), bits.bytes, 16);
    target.SetManager(kScalars.byType[type]);
}

// len() of a list (not referred to) put into `target` as PlainLength puts
// it, in line for a count of type DINT or LINT into a target that owns
// nothing and has no type entry; false, with nothing changed, for every
// other value, type or target.
[[gnu::always_inline]] inline bool ListLengthInLine(const Object& of, Object& target, std::uint8_t type) noexcept {
    if (of.Manager() != &ListManager ||
        (type != static_cast<std::uint8_t>(TypeId::DINT) && type != static_cast<std::uint8_t>(TypeId::LINT)) ||
        target.TypeEntry() != nullptr || !Overwritable(&target))
        return false;
    const auto* list = static_cast<const ListRecord*>(LoadPointer(&of));
    if (list == nullptr)
        return false;
    PutCount(target, static_cast<std::uint32_t>(list->Size()), type);
    return true;
}

// len() of the STRING or list a field holds itself, called at once by
// `call`, the step after the field's read: the count put at the top as the
// call puts it (PlainLength), without the reference to the field the call
// would read; false, with nothing changed, where the step is another or
// the field holds another value.
[[gnu::always_inline]] inline bool FieldLengthAtOnce(const ByteCode& chunk, LaneStep& call, const Object& field,
                                                     Object* top) noexcept {
    if (call.op != OP_CALLVAR || call.count != 1 || call.planned)
        return false;
    const StorageManager manager = field.Manager();
    if (manager != &StringManager && (manager != &ListManager || LoadPointer(&field) == nullptr))
        return false;
    const NativeHint* hint = HintAt(chunk, call, call.operand);
    if (hint == nullptr || hint->kind != kHintLength)
        return false;
    // A STRING's count in line (PlainLength's first case).
    if (manager == &StringManager && Overwritable(top)) {
        PutScalarOverOperand(*top, static_cast<std::uint8_t>(TypeId::DINT),
                             BitsOf(static_cast<std::int32_t>(ByteText::Length(field.Storage()))));
        return true;
    }
    return PlainLength(field, *top);
}

// A field read that a null test follows (`x.next == null`): the field is
// compared where it is, not copied to the top first. False, with nothing
// changed, where the read and the test run one by one.
[[gnu::always_inline]] inline bool TestFieldInPlace(const ByteCode& chunk, LaneStep& literal, Object& slot,
                                                    const Object& field) {
    if ((literal.after & kAfterNullTest) == 0 || !NullOrInstance(field))
        return false;
    const int test = NullTestAt(chunk, literal);
    if (test == 0)
        return false;
    // An instance left in the slot that another owner keeps (the field's
    // holder among them) is let go of in line first.
    const Bits16 result = NullTestResult(test, field);
    if (!Overwritable(&slot) && LetGoInLine(slot)) {
        std::memcpy(slot.Storage(), result.bytes, 16);
        slot.SetManager(kScalars.byType[kLaneBool]);
        return true;
    }
    PutScalarBytes(slot, kLaneBool, result);
    return true;
}

// A list, DICT, MAP or text that a field of `holder` (an instance) holds
// itself, read as the lane's code reads it: through the reference to the
// field put above the top (kFieldContainer), the instance kept alive
// meanwhile. Where a
// local's read or a constant and a subscript follow the property
// instruction `property`, the three run here as the subscript's fast way
// runs them on the reference and the position (kFieldElement,
// kFieldElementStored), the instance kept alive only where a reference
// into the container is left.
// The position that the local's read or the constant `index` gives the
// subscript `subscript` after it, the two the steps after a property
// instruction, where their instructions are known to be those: the local's
// value (a reference without type entry followed) or the scalar constant;
// null where a step is planned or the value is another.
[[gnu::always_inline]] inline const Object* PlainPositionOf(const PlainLane& lane, const LaneStep& index,
                                                            const LaneStep& subscript, const Object* top) noexcept {
    if (index.planned || subscript.planned)
        return nullptr;
    if (index.op == OP_CONST)
        return index.operand < lane.fused->constantCount && IsPlainScalar(&lane.fused->constants[index.operand])
                   ? &lane.fused->constants[index.operand]
                   : nullptr;
    const Object* slot = lane.base + index.operand;
    if (slot >= top)
        return nullptr;
    if (!IsReference(slot))
        return slot;
    return slot->TypeEntry() == nullptr ? Follow(const_cast<Object*>(slot)) : nullptr;
}
// The same where the steps may be others (null then).
[[gnu::always_inline]] inline const Object* PlainPositionStep(const PlainLane& lane, const LaneStep& index,
                                                              const LaneStep& subscript, const Object* top) noexcept {
    if ((index.op != OP_GETLOC && index.op != OP_CONST) || (subscript.op != OP_GETIDX && subscript.op != OP_SETIDX))
        return nullptr;
    return PlainPositionOf(lane, index, subscript, top);
}

// The instance `holder` holds kept alive while a reference to one of its
// fields is on the stack: put into the ring of pins, unless the pin put
// there last holds it already (it then stays there as long).
// Where the reference (at `top`, read by the property step `property`) may
// be in use across code of the program, the instance is held apart from
// the ring as well.
struct HeldReferences {
    [[gnu::noinline]] static void Hold(PlainLane& lane, const std::shared_ptr<InstanceObject>& instance,
                                       const Object* top) noexcept {
        (void)lane.interpreter->HoldInstance(instance, static_cast<std::size_t>(top - lane.values));
    }
};
[[gnu::always_inline]] inline void PinHolder(PlainLane& lane, const Object& holder, bool usedUp, const Object* top) {
    const std::shared_ptr<InstanceObject>& instance = *PeekInstanceValue(holder);
    std::shared_ptr<InstanceObject>& last = lane.pins[(*lane.nextPin - 1) % PlainLane::kPinRing];
    if (last != instance)
        lane.pins[(*lane.nextPin)++ % PlainLane::kPinRing] = instance;
    if (!usedUp) [[unlikely]]
        HeldReferences::Hold(lane, instance, top);
}

// The answers about a property instruction's step that PlainListField and
// PlainContainerField ask, kept in its `jump` (which it has no other use
// for) once asked: two bits each, 0 not asked yet, 1 yes, 2 no.
constexpr std::uint32_t kCopyServesBits = 0;  // FieldElementCopyServes
constexpr std::uint32_t kUsedUpBits = 2;      // FieldReferenceUsedUp
// The answer kept at `bits` of the property step's jump, asked of `ask`
// the first time.
template <class Ask>
[[gnu::always_inline]] inline bool KeptAnswer(LaneStep& property, std::uint32_t bits, Ask ask) noexcept {
    if (((property.jump >> bits) & 3) == 0) [[unlikely]]
        property.jump |= (ask() ? 1u : 2u) << bits;
    return ((property.jump >> bits) & 3) == 1;
}
// Whether the reference to the field that the property instruction
// `property` leaves at the top is used up before code of the program runs
// (UsedUpBeforeCodeKnown after it).
[[gnu::always_inline]] inline bool FieldReferenceUsedUp(const PlainLane& lane, LaneStep& property) noexcept {
    return KeptAnswer(property, kUsedUpBits, [&] {
        return UsedUpBeforeCodeKnown(lane.Chunk(), static_cast<std::size_t>(&property - lane.steps) + property.length);
    });
}

// A character of the STRING or WSTRING `text` a field holds itself, read at
// once by the steps from `index` on, the two after the property
// instruction that read the field: a local's read or a constant and the
// subscript (kFieldElement), or `this`, its property instruction on a
// plain scalar field of a class seen there and the subscript
// (kFieldTextUnit); the character put into `slot` (the reference to the
// field) as the subscript's read puts it. kFieldNone, with nothing
// changed, for other steps, values and positions.
[[gnu::always_inline]] inline PlainField TextUnitAtOnce(PlainLane& lane, LaneStep& index, const Object& text,
                                                        Object& slot) noexcept {
    if (text.Manager() != &StringManager && text.Manager() != &WstringManager)
        return kFieldNone;
    // (A read or a constant, and `this`'s property instruction, are three
    // bytes long, `this` one.)
    LaneStep& subscript = (&index)[3];
    if (const Object* position = PlainPositionStep(lane, index, subscript, &slot); position != nullptr)
        return subscript.op == OP_GETIDX && PutTextUnit(&text, position, slot) ? kFieldElement : kFieldNone;
    LaneStep& read = (&index)[1];
    LaneStep& at = (&index)[4];
    if (index.op != OP_GETTHIS || &at >= lane.end || read.op != OP_GETPROP || at.op != OP_GETIDX || index.planned ||
        read.planned || at.planned)
        return kFieldNone;
    const Object* position = SeenField(*lane.fused, lane.steps, read, *lane.receiver);
    return position != nullptr && PutTextUnit(&text, position, slot) ? kFieldTextUnit : kFieldNone;
}

[[gnu::always_inline]] inline PlainField ContainerFieldSteps(PlainLane& lane, LaneStep& property, const Object& holder,
                                                             Object* top) {
    // The property instruction and the local's read or the constant are
    // three bytes long each.
    // (A struct has no element, unit nor length: its reference read alone.)
    if (Follow(top)->Manager() == &StructManager) {
        PinHolder(lane, holder, FieldReferenceUsedUp(lane, property), top);
        return kFieldRead;
    }
    LaneStep& index = (&property)[3];
    LaneStep& subscript = (&index)[3];
    if (const PlainField unit = TextUnitAtOnce(lane, index, *Follow(top), *top); unit != kFieldNone)
        return unit;
    if (top + 2 <= lane.values + *lane.reach) {
        if (const Object* position = PlainPositionStep(lane, index, subscript, top); position != nullptr) {
            if (!Overwritable(top + 1)) [[unlikely]]
                ReleaseInPlace(top[1]);
            PutReference(top[1], position);
            const bool store = subscript.op == OP_SETIDX;
            std::size_t at = static_cast<std::size_t>(top + 2 - lane.values);
            if (FastSubscript(lane.values, at, static_cast<std::size_t>(lane.base - lane.values), store, lane.Chunk(),
                              static_cast<std::size_t>(&subscript - lane.steps) + subscript.length)) {
                if (!store && IsReference(top))
                    PinHolder(lane, holder,
                              UsedUpBeforeCodeKnown(
                                  lane.Chunk(), static_cast<std::size_t>(&subscript - lane.steps) + subscript.length),
                              top);
                return store ? kFieldElementStored : kFieldElement;
            }
            // The reference to the field is still at the top, as the
            // property instruction leaves it.
        }
    }
    if (FieldLengthAtOnce(lane.Chunk(), index, *Follow(top), top))
        return kFieldLength;
    PinHolder(lane, holder, FieldReferenceUsedUp(lane, property), top);
    return kFieldRead;
}

// A reference to the field put into `slot`, what it held let go of;
// kFieldContainer.
[[gnu::always_inline]] inline PlainField ReferToField(const Object& field, Object& slot) noexcept {
    if (!Overwritable(&slot)) [[unlikely]]
        ReleaseInPlace(slot);
    PutReference(slot, &field);
    return kFieldContainer;
}

// A list, DICT, MAP or text a field holds itself: a reference to the field
// put into `slot` (kFieldContainer); kFieldNone, with nothing changed, for
// every other field.
inline PlainField ReferToContainerField(const Object& field, Object& slot) noexcept {
    if (!LaneReferencedField(field))
        return kFieldNone;
    return ReferToField(field, slot);
}

[[gnu::noinline]] PlainField PlainContainerField(PlainLane& lane, LaneStep& property, const Object& holder,
                                                 Object* top) {
    return ContainerFieldSteps(lane, property, holder, top);
}

// A STRING a field of `holder` (an instance) holds itself, read by the
// property instruction `property`: the reference to the field put at the
// top, as FieldStep puts it, and PlainContainerField's steps from there.
[[gnu::noinline]] PlainField PlainTextField(PlainLane& lane, LaneStep& property, const Object& field,
                                            const Object& holder, Object* top) {
    ReferToField(field, *top);
    return ContainerFieldSteps(lane, property, holder, top);
}

// Null or an instance (no reference, no type entry) stored over a target
// that holds null or an instance another owner keeps (no type entry), as
// LaneAssign stores it, in line: the copy taken before the target's
// instance is let go of. False, nothing done, for every other value or
// target.
[[gnu::always_inline]] inline bool StoreOverShared(Object& target, const Object& value) noexcept {
    if (target.TypeEntry() != nullptr || value.TypeEntry() != nullptr)
        return false;
    std::shared_ptr<InstanceObject>* held = PeekInstanceValue(target);
    if (held == nullptr ? target.Manager() != &EmptyManager : held->use_count() <= 1)
        return false;
    if (const std::shared_ptr<InstanceObject>* given = PeekInstanceValue(value)) {
        if (held != nullptr) {
            // (The target's instance has another owner, the value's is
            // held by the value too: neither is let go of here. A value
            // that is the target itself stays as it is.)
            if (held == given)
                return true;
            held->~shared_ptr<InstanceObject>();
            ::new (static_cast<void*>(held)) std::shared_ptr<InstanceObject>(*given);
            return true;
        }
        ::new (static_cast<void*>(target.Storage())) std::shared_ptr<InstanceObject>(*given);
        target.SetManager(&InstanceValueManager);
        return true;
    }
    if (value.Manager() != &EmptyManager)
        return false;
    if (held != nullptr) {
        held->~shared_ptr<InstanceObject>();
        ScriptDetail::ClearStorage(&target);
        target.SetManager(&EmptyManager);
    }
    return true;
}

// PlainWholeElement's store of the value below `top` (followed) at `at` of
// the whole values of the list the field holds, where that value is no
// plain scalar, null or instance: a short text read through a reference
// copied over an element that owns nothing or holds a short text
// (CopiedTextOver), the list made its own first where other copies share
// it; false for any other value or element (a text the stack holds itself
// is left to the subscript's step, which moves it where the statement
// drops it).
[[gnu::noinline]] bool StoredTextElement(const Object& field, std::uint32_t at, Object* top) noexcept {
    const Object* value = Follow(top - 1);
    if (value == top - 1 || !ShortText(value))
        return false;
    auto* list = static_cast<ListRecord*>(LoadPointer(&field));
    if (list->Shared() && (list = OwnedList(const_cast<Object&>(field))) == nullptr)
        return false;
    return CopiedTextOver(*const_cast<Object*>(list->WholeAt(at)), *value);
}

// PlainListField's way for a list of whole values: at a position within
// it, an element that is a plain scalar, null, an instance or a short text
// read as its copy into the top, which owns nothing (the caller knows a
// copy serves); or written with a value (below the top, followed) that is
// a plain scalar, null, an instance or a short text, the element taking a
// copy of it where it lies, as the subscript's store keeps it, the list
// made its own first where other copies share it. False, with nothing
// changed, for every other position, element, value or a packed list.
[[gnu::always_inline]] inline bool WholeElementAt(bool store, std::uint64_t position, const Object& field,
                                                  Object* top) noexcept {
    auto* list = static_cast<ListRecord*>(LoadPointer(&field));
    if (position >= list->Size() || list->IsPacked())
        return false;
    const auto at = static_cast<std::uint32_t>(position);
    const Object* element = list->WholeAt(at);
    if (!store) {
        if (PutNullOrInstance(*top, *element))
            return true;
        if (IsPlainScalar(element))
            PutCopy(*top, *element);
        else if (ShortText(element))
            PutShortText(*top, *element);
        else
            return false;
        return true;
    }
    const Object* value = Follow(top - 1);
    if (!IsPlainScalar(value) && !NullOrInstance(*value))
        return StoredTextElement(field, at, top);
    if (list->Shared()) [[unlikely]] {
        if ((list = OwnedList(const_cast<Object&>(field))) == nullptr)
            return false;
        element = list->WholeAt(at);
    }
    if (!StoreOverShared(*const_cast<Object*>(element), *value))
        LaneAssign(*const_cast<Object*>(element), *value);
    return true;
}
// The same at a DINT or LINT position `index`.
[[gnu::noinline]] bool PlainWholeElement(bool store, const Object* index, const Object& field, Object* top) noexcept {
    std::uint64_t position;
    return PlainPosition(index, position) && WholeElementAt(store, position, field, top);
}

// Whether a copy of the element that the subscript `subscript` after the
// property instruction `property` reads serves (ElementCopyServesKnown),
// asked once (kCopyServesBits).
[[gnu::always_inline]] inline bool FieldElementCopyServes(const PlainLane& lane, LaneStep& property,
                                                          const LaneStep& subscript) noexcept {
    return KeptAnswer(property, kCopyServesBits, [&] {
        return ElementCopyServesKnown(lane.Chunk(),
                                      static_cast<std::size_t>(&subscript - lane.steps) + subscript.length);
    });
}

// A list that a field of `holder` (an instance) holds itself, read by the
// property instruction `property` (put at the top): where a local's read or
// a constant and the subscript follow, an element of a packed list at a
// DINT or LINT position within it read, where a copy serves, or written
// with a value whose store is a copy of its bytes (kFieldElement,
// kFieldElementStored: PlainElement's short way, on the field itself), and
// so an element of a list of whole values as PlainWholeElement has it;
// else as PlainContainerField has it.
[[gnu::noinline]] PlainField PlainListFieldSteps(PlainLane& lane, LaneStep& property, const Object& field,
                                                 const Object& holder, Object* top) {
    if (!Overwritable(top)) [[unlikely]]
        ReleasePlain(*top);
    LaneStep& index = (&property)[3];
    LaneStep& subscript = (&index)[3];
    const Object* position = PlainPositionStep(lane, index, subscript, top);
    if (position != nullptr) {
        if (subscript.op == OP_SETIDX) {
            if (top > lane.base &&
                (StoreListElement(position, Follow(top - 1), &field) || PlainWholeElement(true, position, field, top)))
                return kFieldElementStored;
        } else if (FieldElementCopyServes(lane, property, subscript) &&
                   (PlainListRead(position, *top, &field) || PlainWholeElement(false, position, field, top))) {
            return kFieldElement;
        }
    }
    PutReference(*top, &field);
    if (position != nullptr)
        return PlainContainerField(lane, property, holder, top);
    if (FieldLengthAtOnce(lane.Chunk(), index, field, top))
        return kFieldLength;
    // The reference read alone (the position computed by the steps after).
    PinHolder(lane, holder, FieldReferenceUsedUp(lane, property), top);
    return kFieldRead;
}

// PlainListField's store at `at` of a list of whole values its own, as
// PlainWholeElement stores it; every other store left to
// PlainListFieldSteps.
[[gnu::noinline]] PlainField PlainWholeFieldStore(PlainLane& lane, LaneStep& property, const Object& field,
                                                  const Object& holder, Object* top, std::uint64_t at) {
    if (WholeElementAt(true, at, field, top))
        return kFieldElementStored;
    return PlainListFieldSteps(lane, property, field, holder, top);
}

// PlainListFieldSteps' usual cases told apart first, at a DINT or LINT
// position within the list the field holds, out of line only where a
// value above the top is let go of or another case is left: a packed
// element of a list without type entries read, where a copy serves (as
// the step has been told already), or written with a value whose store is
// a copy of its bytes, the list its own; an element of a list of whole
// values read as PlainWholeElement reads it; a store into a list of whole
// values its own given to PlainWholeFieldStore. The same as
// PlainListFieldSteps has them; every other case is left to it.
[[gnu::noinline]] PlainField PlainQuickListField(PlainLane& lane, LaneStep& property, const Object& field,
                                                 const Object& holder, Object* top) {
    // (A value a step left above the top let go of first, as
    // PlainListFieldSteps lets go of it.)
    if (!Overwritable(top)) [[unlikely]]
        ReleasePlain(*top);
    LaneStep& index = (&property)[3];
    LaneStep& subscript = (&index)[3];
    const Object* position = PlainPositionOf(lane, index, subscript, top);
    std::uint64_t at;
    if (position == nullptr || !PlainPosition(position, at))
        return PlainListFieldSteps(lane, property, field, holder, top);
    auto* list = static_cast<ListRecord*>(LoadPointer(&field));
    if (subscript.op == OP_GETIDX) {
        // (Where the step has not been told yet, PlainListFieldSteps asks.)
        if (((property.jump >> kCopyServesBits) & 3) != 1)
            return PlainListFieldSteps(lane, property, field, holder, top);
        if (const unsigned char* bytes = list->PackedWithin(at); bytes != nullptr) {
            const std::uint8_t type = list->PackedType();
            if (type >= 1 && type <= 11 && list->PackedWithoutEntries() && top->TypeEntry() == nullptr) {
                PutElementWord(*top, type, LoadElementWord(bytes, kElementSizes[type]));
                return kFieldElement;
            }
        } else if (WholeElementAt(false, at, field, top)) {
            return kFieldElement;
        }
        return PlainListFieldSteps(lane, property, field, holder, top);
    }
    if (top <= lane.base || list->Shared())
        return PlainListFieldSteps(lane, property, field, holder, top);
    if (unsigned char* bytes = list->PackedWithin(at); bytes != nullptr) {
        const std::uint8_t type = list->PackedType();
        const Object* value = Follow(top - 1);
        if (type >= 1 && type <= 11 && list->StoresAsBytes(*value)) {
            CopyScalarBytes(bytes, value->Storage(), kElementSizes[type]);
            return kFieldElementStored;
        }
        return PlainListFieldSteps(lane, property, field, holder, top);
    }
    return PlainWholeFieldStore(lane, property, field, holder, top, at);
}

// A list that a field of `holder` (an instance) holds, read by the
// property instruction `property`: PlainQuickListField where a local's read
// or a constant and a subscript follow it, else PlainListFieldSteps (a
// position computed by an expression, as a rule).
[[gnu::noinline]] PlainField PlainListField(PlainLane& lane, LaneStep& property, const Object& field,
                                            const Object& holder, Object* top) {
    const LaneStep& index = (&property)[3];
    const LaneStep& subscript = (&index)[3];
    if ((index.op == OP_GETLOC || index.op == OP_CONST) && (subscript.op == OP_GETIDX || subscript.op == OP_SETIDX))
        return PlainQuickListField(lane, property, field, holder, top);
    return PlainListFieldSteps(lane, property, field, holder, top);
}

// A field holding null or an instance that SeenField found, read on
// FieldStep's common way in the loop of plain steps: its copy put at the
// top (a value a step left there let go of first), where no null test
// follows the read (FieldStep runs that in place). False where FieldStep
// takes it, with nothing changed but, it may be, that stale value let go
// of (the slot is above the top). `kTopOverwritable` as for
// PlainScalarField.
template <bool kTopOverwritable = false>
[[gnu::always_inline]] inline bool PlainHeldFieldRead(const Object& field, const LaneStep& property,
                                                      Object* top) noexcept {
    if (!HeldByManager(field) || ((&property)[3].after & kAfterNullTest) != 0)
        return false;
    // (A value a step left above the top let go of first: the instance
    // whose field is read is held below it.)
    if (!kTopOverwritable && !Overwritable(top))
        ReleasePlain(*top);
    return PutNullOrInstance(*top, field);
}

// Null or an instance, the value below the top, stored into a field that
// SeenField found over null or an instance another owner keeps, as
// FieldStep stores it first: false, with nothing changed, where FieldStep
// takes it.
[[gnu::always_inline]] inline bool PlainHeldFieldStore(Object& field, Object* top) noexcept {
    const Object* value = Follow(top - 1);
    return HeldByManager(*value) && value != &field && StoreOverShared(field, *value);
}

// A field of an instance read (its copy put at the top, a null test run
// in place, or a reference to a container or text put there) or written
// (the value below the top stored into it), as the lane's code for the
// property instruction `property` and the step before it runs them;
// kFieldNone, with nothing changed, where it does not. `popped`: an
// assignment statement drops the value stored.
[[gnu::noinline]] PlainField FieldStep(const ByteCode& chunk, LaneStep& property, Object& field, bool store,
                                       bool popped, Object* top) {
    if (store) {
        // Null or an instance over null or an instance another owner
        // keeps, first.
        if (PlainHeldFieldStore(field, top))
            return popped ? kFieldStoredPopped : kFieldStored;
        if (!LaneStoreField<true>(field, *Follow(top - 1)))
            return kFieldNone;
        return popped ? kFieldStoredPopped : kFieldStored;
    }
    // A null test in place (never of a plain scalar), else the field's
    // copy (an instance's or null's as LaneAssign makes it, in line) or a
    // reference to it.
    if (TestFieldInPlace(chunk, (&property)[3], *top, field))
        return kFieldTested;
    if (NullOrInstance(field)) {
        if (!Overwritable(top) && !LetGoInLine(*top)) {
            CopyOverHeld(*top, field);
            return kFieldRead;
        }
        PutNullOrInstance(*top, field);
        return kFieldRead;
    }
    // A STRING or a struct the field holds itself: a reference to it, told
    // by its manager alone (no copy is asked for).
    if (field.Manager() == &StringManager || (field.Manager() == &StructManager && LoadPointer(&field) != nullptr))
        return ReferToField(field, *top);
    return LaneReadField(*top, field) ? kFieldRead : ReferToContainerField(field, *top);
}

// The property instruction `property` at code offset `at`, after a read of
// `local`, on a field of the instance the local holds, as the lane's code
// for the two runs it: the field's copy put at the top, or the value below
// the top stored into it; kFieldNone, with nothing changed, where it does
// not (the local's read then goes on alone).
[[gnu::noinline]] PlainField LocalField(const ByteCode& chunk, FusedRuns& fused, std::size_t at, LaneStep& property,
                                        bool store, Object* local, Object* top, Object* base) {
    InstanceObject* instance = LaneInstance(*local);
    const std::int32_t slot = instance != nullptr && (!store || top >= base + 1)
                                  ? LaneFieldSlot(chunk, fused, at, property.operand, *instance)
                                  : -1;
    if (slot < 0)
        return kFieldNone;
    return FieldStep(chunk, property, instance->Fields()[static_cast<std::size_t>(slot)], store,
                     (property.after & kAfterPop) != 0, top);
}

// `this` followed by the property instruction at code offset `at` (its
// name constant `name`) on a field of the frame's receiver holding a
// plain scalar, null or an instance, as the lane's code for the two runs
// it; kFieldNone, with nothing changed, where it does not.
[[gnu::noinline]] PlainField ThisField(const ByteCode& chunk, FusedRuns& fused, LaneStep& property, std::size_t at,
                                       std::uint16_t name, bool store, bool popped, const Object& receiver,
                                       Object* top) {
    InstanceObject* instance = LaneInstance(receiver);
    const std::int32_t slot = instance != nullptr ? LaneFieldSlot(chunk, fused, at, name, *instance) : -1;
    if (slot < 0)
        return kFieldNone;
    return FieldStep(chunk, property, instance->Fields()[static_cast<std::size_t>(slot)], store, popped, top);
}

// The member of a struct, named by the property instruction at code
// offset `at`, as StructRecord::FindMember finds it (the name constant's
// text up to a zero character): at the position found for the struct type
// last seen there, else looked for and remembered; null where the name is
// no text or names no member.
[[gnu::noinline]] Object* LearnStructMember(const ByteCode& chunk, FusedRuns& fused, LaneFieldSite& site,
                                            std::uint16_t name, StructRecord& record) noexcept {
    std::string_view text;
    if (!ConstantName(name < chunk.constants.size() ? Object::Deref(&chunk.constants[name]) : nullptr, text) ||
        record.type.Get() == nullptr)
        return nullptr;
    Object* member = StructRecord::FindMember(record, text.data(), text.size());
    if (member != nullptr) {
        IQvMeasTypeEntry* type = record.type.Get();
        try {
            if (std::find_if(fused.structTypes.begin(), fused.structTypes.end(),
                             [&](const QvComRef<IQvMeasTypeEntry>& kept) { return kept.Get() == type; }) ==
                fused.structTypes.end())
                fused.structTypes.emplace_back(type);
        } catch (...) {
            return member;  // not remembered
        }
        site.structType = type;
        site.structMember = static_cast<std::uint32_t>(member - record.members.data());
    }
    return member;
}

[[gnu::always_inline]] inline Object* StructMemberAt(const ByteCode& chunk, FusedRuns& fused, std::size_t at,
                                                     std::uint16_t name, const Object& holder) noexcept {
    if (holder.Manager() != &StructManager)
        return nullptr;
    auto* record = static_cast<StructRecord*>(LoadPointer(&holder));
    if (record == nullptr)
        return nullptr;
    LaneFieldSite& site = fused.fieldSites[at];
    if (record->type.Get() == site.structType && site.structMember < record->members.size())
        return &record->members[site.structMember];
    return LearnStructMember(chunk, fused, site, name, *record);
}

// A plain scalar stored into the struct member `member` (no reference) by
// the property instruction `property`, as the general step stores it: a
// value of the member's own type as its bytes, a number of another type
// converted where the assignment's value is dropped after;
// kFieldStored or kFieldStoredPopped, or kFieldNone, with nothing changed,
// for every other value.
[[gnu::always_inline]] inline PlainField StoreStructMember(const LaneStep& property, Object& member,
                                                           const Object& stored) noexcept {
    static constexpr std::uint8_t kSizes[12] = {0, 1, 1, 2, 4, 8, 1, 2, 4, 8, 4, 8};
    const Object* const value = &stored;
    Object* const target = &member;
    const std::uint8_t type = ScalarType(target);
    const std::uint8_t from = ScalarType(value);
    if (type == 0 || from == 0)
        return kFieldNone;
    if (from != type) {
        // A number of another type, the assignment's value dropped after:
        // the member takes it converted to its type, as the conversion to
        // that type gives it.
        constexpr std::uint8_t kFirst = static_cast<std::uint8_t>(TypeId::SINT);
        constexpr std::uint8_t kLast = static_cast<std::uint8_t>(TypeId::LREAL);
        if ((property.after & kAfterPop) == 0 || type < kFirst || type > kLast || from < kFirst || from > kLast)
            return kFieldNone;
        Object converted;
        ConvertScalar(value, from, type, converted);
        CopyScalarBytes(target->Storage(), converted.Storage(), kSizes[type]);
        return kFieldStoredPopped;
    }
    CopyScalarBytes(target->Storage(), value->Storage(), kSizes[type]);
    return (property.after & kAfterPop) != 0 ? kFieldStoredPopped : kFieldStored;
}

// A struct the stack slot `held` holds itself (an element read out of an
// array of structs, a function's result) replaced by its member named by
// the property instruction `property` at code offset `at`, a plain scalar,
// as the general step reads it: the member's copy taken, the struct let
// go of; false, with nothing changed, for everything else.
[[gnu::noinline]] bool PlainStructMemberTaken(const ByteCode& chunk, FusedRuns& fused, std::size_t at,
                                              LaneStep& property, Object& held) noexcept {
    const Object* member = StructMemberAt(chunk, fused, at, property.operand, held);
    if (member == nullptr || !IsPlainScalar(member))
        return false;
    Object copy;
    PutCopy(copy, *member);
    ReleasePlain(held);
    PutCopy(held, copy);
    return true;
}

// The reference `held` to a struct made a reference to its member named by
// the property instruction `property` at code offset `at`, as the general
// step reads it; false, with nothing changed, for everything else.
[[gnu::noinline]] bool PlainStructMemberOver(const ByteCode& chunk, FusedRuns& fused, std::size_t at,
                                             LaneStep& property, Object& held) noexcept {
    Object* member = StructMemberAt(chunk, fused, at, property.operand, *Follow(&held));
    if (member == nullptr || IsReference(member))
        return false;
    StorePointer(&held, member);
    return true;
}

// An assignment statement's value (`top`, the top of the stack, dropped at
// once) given to the local `to` (the slot itself, or the value a plain
// reference there stands for) without the general assignment: where the
// stack holds the value itself, moved rather than copied and the copy left
// behind, a value that moves as its bytes, into a local without a text
// limit; else a short STRING copied into a local without text limit
// (CopiedTextOver), as the general assignment copies it. False, with
// nothing changed, for every other assignment (a long text's copy, which
// allocates, among them).
[[gnu::noinline]] bool GivenToLocal(const ByteCode& chunk, std::uint16_t local, Object& to, Object& top) noexcept {
    // (The local's text limit read in line: ByteCode::GetLocalStringLimit.)
    const bool unlimited = local >= chunk.stringLimits.size() || chunk.stringLimits[local] < 0;
    Object& from = *Follow(&top);
    if (&from != &top)
        return unlimited && CopiedTextOver(to, from);
    // Null or an instance over null or an instance that another owner
    // keeps (a walk along linked instances, `p = p.next`), or a short text
    // over a short text or null (a text built a piece at a time), neither
    // with a type entry: in line.
    if (from.TypeEntry() == nullptr && to.TypeEntry() == nullptr && &to != &from &&
        ((NullOrInstance(from) && NullOrInstance(to)) ||
         (ShortText(&from) && (ShortText(&to) || to.Manager() == &EmptyManager))) &&
        unlimited && (to.Manager() == &EmptyManager || ShortText(&to) || LetGoInLine(to))) {
        ScriptDetail::MoveBytes(&from, &to, from.Manager());
        return true;
    }
    if (!ScriptDetail::MovesAsBytes(from.Manager()) || !unlimited)
        return false;
    LaneMove(to, from);
    return true;
}

// The method a find of the chunk (FusedRuns::learnt) has for the class of
// `identity` at the property site `at`, which the site's two entries do
// not hold: put into the site in place of the entry seen longest ago.
// Null where the chunk keeps no such find (or it is a field).
[[gnu::noinline]] const ClassMethod* LearntMethod(FusedRuns& fused, std::size_t at, LaneFieldSite& site,
                                                  std::uint64_t identity) noexcept {
    if (fused.learnt.empty())
        return nullptr;
    const FusedRuns::Learnt& place = fused.LearntPlace(identity, at);
    if (place.identity != identity || place.at != at || place.seen.method == nullptr)
        return nullptr;
    site.NextSeen() = place.seen;
    return place.seen.method;
}

// The method the property instruction at `at` reads off the instance
// `holder` holds (no reference followed), where that instruction has seen
// the instance's class already, found a method there and learnt that the
// read is called at once (LaneWaitingMethod); null, with nothing learnt,
// for everything else. `site` is the instruction's (SiteOf). Whether the
// read is called at once is looked at first: a read of `this` asks for the
// method before the field (SeenField), which an entry of a class never
// holds both of.
[[gnu::always_inline]] inline const ClassMethod* SeenWaitingMethod(FusedRuns& fused, std::size_t at,
                                                                   LaneFieldSite& site, const Object& holder,
                                                                   InstanceObject*& instance) noexcept {
    if (site.called != 1)
        return nullptr;
    std::shared_ptr<InstanceObject>* held = PeekInstanceValue(holder);
    if (held == nullptr || (instance = held->get()) == nullptr)
        return nullptr;
    const std::uint64_t identity = instance->ClassIdentity();
    if (identity == 0)
        return nullptr;
    const ClassMethod* method = site.seen[0].identity == identity   ? site.seen[0].method
                                : site.seen[1].identity == identity ? site.seen[1].method
                                                                    : LearntMethod(fused, at, site, identity);
    return method != nullptr && method->code != nullptr ? method : nullptr;
}

// A method read off `holder` (the frame's receiver for `this`, else the
// value a local holds) by the property instruction `property`, where the
// call after its arguments takes it at once, as the lane's code reads it:
// noted as waiting for that call, and the callee's slot at the top given
// a reference to the receiver for `this`, a copy of the local's instance
// otherwise. False, with nothing changed, for every other read.
[[gnu::noinline]] bool PlainMethodRead(PlainLane& lane, LaneStep& property, const Object& holder, bool self,
                                       Object* top) {
    InstanceObject* instance = LaneInstance(holder);
    if (instance == nullptr)
        return false;
    const ClassMethod* method =
        LaneWaitingMethod(lane.Chunk(), *lane.fused, static_cast<std::size_t>(&property - lane.steps), *instance);
    if (method == nullptr)
        return false;
    PlainMethodNotes::Wait(*lane.interpreter, static_cast<std::size_t>(top - lane.values), *instance, *method);
    if (!Overwritable(top)) [[unlikely]]
        ReleasePlain(*top);
    if (self)
        PutReference(*top, &holder);
    else
        LaneAssign(*top, holder);
    return true;
}

// Whether the loop of plain steps runs the step at `at` (its code is
// plain), a property read there with the read of `this` or of a local
// before it, or after the NEW of the instance it reads, a captured
// variable's read or another property read the loop runs.
inline bool PlainReaches(const LaneStep* steps, std::size_t at) noexcept {
    if (steps[at].op != OP_GETPROP)
        return steps[at].plain != kPlainLeave;
    return (at >= 1 && steps[at - 1].op == OP_GETTHIS && steps[at - 1].plain == kPlainThisField) ||
           (at >= 3 && steps[at - 3].op == OP_GETLOC && steps[at - 3].plain == kPlainLocalField) ||
           (at >= 1 && steps[at - 1].op == OP_NEW && steps[at - 1].length == 1 && steps[at - 1].plain == kPlainNew &&
            steps[at].plain == kPlainProperty) ||
           (at >= 3 && steps[at - 3].op == OP_GETUPVAL && steps[at - 3].length == 3 &&
            steps[at - 3].plain != kPlainLeave && steps[at].plain == kPlainProperty) ||
           (at >= 3 && steps[at - 3].op == OP_GETPROP && steps[at - 3].length == 3 &&
            steps[at].plain == kPlainProperty && PlainReaches(steps, at - 3));
}

// Runs the plain steps from `lane.step` on, with everything they touch in
// registers, until a step that is not plain or whose checks refuse: that
// step is left to the lane's other code, with nothing of it done. Each
// step does what the lane's code for it does on its common way.
// The trace of the loop whose head is the run at `head`, where none has been
// looked for yet.
[[gnu::noinline]] void LookForTrace(PlainLane& lane, std::size_t head, const Object* base, const Object* top) noexcept {
    const std::int32_t index = lane.steps[head].plain == kPlainRun ? lane.fused->at[head] : kNone;
    if (index < 0)
        return;
    FusedRun& run = lane.fused->runs[static_cast<std::size_t>(index)];
    if (run.trace != kNotLooked)
        return;
    try {
        LoopTrace made;
        const bool translated = TranslateLoop(lane.Chunk(), head, base, static_cast<std::size_t>(top - base), made,
                                              (*lane.frames)[*lane.frameCount - 1].get());
        AdoptTrace(*lane.fused, run, made, translated);
    } catch (...) {
        run.trace = kNone;
    }
}

// The trace of the loop whose head is `head`, no run, that the LOOP `loop`
// leads back to, looked for at a turn's end: `loop` then leads back
// through it (kPlainLoopTrace, its index in `extra`) or without one
// (kPlainLoop). Where the translation met a walking local holding null (the
// class of what it walks not seen yet), the trace is looked for again at
// the end of a later turn, kMaxTraceLooks times at most (`extra` counting
// them till then).
constexpr std::uint16_t kMaxTraceLooks = 8;
[[gnu::noinline]] void LoopTraceAt(PlainLane& lane, LaneStep& loop, std::size_t head, const Object* base,
                                   const Object* top) noexcept {
    loop.plain = kPlainLoop;
    if (lane.steps[head].plain == kPlainRun || lane.fused->traces.size() >= 0xFFFF)
        return;
    const std::uint8_t op = lane.steps[head].op;
    if ((op == OP_GETLOC || op == OP_CONST) && lane.fused->at[head] >= 0)
        return;
    try {
        LoopTrace made;
        const bool translated = TranslateLoop(lane.Chunk(), head, base, static_cast<std::size_t>(top - base), made,
                                              (*lane.frames)[*lane.frameCount - 1].get());
        if (made.nullSeen && loop.extra < kMaxTraceLooks) {
            ++loop.extra;
            loop.plain = kPlainLoopFirst;
            return;
        }
        if (!translated)
            return;
        lane.fused->traces.push_back(std::move(made));
        loop.extra = static_cast<std::uint16_t>(lane.fused->traces.size() - 1);
        loop.plain = kPlainLoopTrace;
        // The loop entered at its head runs its first turn there too.
        LaneStep& first = lane.steps[head];
        if ((op == OP_GETLOC || op == OP_GETTHIS || op == OP_TRUE) && first.plain != kPlainLeave &&
            first.plain != kPlainTraceHead && !first.planned) {
            first.headPlain = first.plain;
            first.headTrace = loop.extra;
            first.plain = kPlainTraceHead;
        }
    } catch (...) {
    }
}

// A LOOP without trace (`loop`, at a turn's end) that leads back to the
// step of a loop's counter (`i++`: a run that steps a local, without trace),
// whose LOOP leads on to the loop's test (a compact run of the shape
// kShapeLintTest): the two runs' indices noted in `run` and `headTrace`, for
// the loop of plain steps to run the three at once (kPlainLatch). False,
// nothing noted, for every other LOOP, and where the steps have not run yet
// (the LOOP after the counter has not looked for its trace: it has none
// once it is kPlainLoop or kPlainLatchFirst).
constexpr std::uint16_t kMaxLatchLooks = 4;
[[gnu::noinline]] bool NoteLatch(const PlainLane& lane, LaneStep& loop) noexcept {
    const auto at = [&](const LaneStep& from, std::size_t& to) {
        const std::size_t next = static_cast<std::size_t>(&from - lane.steps) + from.length;
        if (from.jump > next)
            return false;
        to = next - from.jump;
        return true;
    };
    std::size_t head = 0;
    if (!at(loop, head) || lane.steps[head].plain != kPlainRun)
        return false;
    const FusedRun& counter = lane.fused->runs[lane.steps[head].run];
    const std::size_t back = head + counter.length;
    if (counter.end != kEndStep || counter.compact != kNoCompact || counter.shape != kShapeGeneral ||
        counter.trace >= 0 || lane.steps + back >= lane.end)
        return false;
    const LaneStep& onward = lane.steps[back];
    std::size_t test = 0;
    if (onward.op != OP_LOOP || onward.length != 5 ||
        (onward.plain != kPlainLoop && onward.plain != kPlainLatchFirst) || !at(onward, test) ||
        lane.steps[test].plain != kPlainRun || lane.fused->runs[lane.steps[test].run].shape != kShapeLintTest)
        return false;
    loop.run = lane.steps[head].run;
    loop.headTrace = lane.steps[test].run;
    return true;
}

// What PlainReadUpvalue did: nothing, the captured variable's read, or
// with the two steps after it an element's read or store.
enum UpvalueDone : std::uint8_t {
    kUpvalueRefused = 0,
    kUpvalueRead,
    kUpvalueElementRead,
    kUpvalueElementStored,
};

// A captured variable holding a closure read into `slot` (the slot above
// the top): through a reference where the call that takes it follows at
// once (OnlyCalled, once the lane has found it), a copy where calls among
// its arguments come first; kUpvalueRefused, with nothing changed, before
// the lane has looked.
[[gnu::always_inline]] inline std::uint8_t ReadCapturedClosure(const PlainLane& lane, const LaneStep& step,
                                                               const Object& held, Object& slot) noexcept {
    const ByteCode& chunk = lane.Chunk();
    const std::size_t at = static_cast<std::size_t>(&step - lane.steps);
    if (chunk.codeHints.size() != chunk.code.size() || chunk.codeHints[at] == 0)
        return kUpvalueRefused;
    if (!Overwritable(&slot)) [[unlikely]]
        ReleaseInPlace(slot);
    if (chunk.codeHints[at] == 1)
        PutReference(slot, &held);
    else
        LaneAssign(slot, held);
    return kUpvalueRead;
}

// A captured variable holding a container or a text, read through a
// reference to it, or a plain scalar, copied, as the lane reads them, into
// the slot above the top; kUpvalueRefused, with nothing changed, for every
// other value (a function, an instance: the step is left to the lane's
// other code from now on).
[[gnu::noinline]] std::uint8_t PlainReadUpvalue(PlainLane& lane, LaneStep& step, Object& slot) noexcept {
    const std::uint16_t index = step.operand;
    const std::vector<std::shared_ptr<UpvalueObject>>& upvalues = (*lane.frames)[*lane.frameCount - 1]->Captured();
    if (index >= upvalues.size() || upvalues[index] == nullptr)
        return kUpvalueRefused;
    const Object* held = upvalues[index]->GetLocation();
    // A list (the usual captured container) first.
    if (held->Manager() == &ListManager && LoadPointer(held) != nullptr && Overwritable(&slot)) [[likely]] {
        PutReference(slot, held);
        return kUpvalueRead;
    }
    // A closure (a function calling itself or another of its module)
    // before the other kinds, as the steps below take it.
    if (held->Manager() == &ClosureValueManager && PeekClosureValue(*held) != nullptr)
        return ReadCapturedClosure(lane, step, *held, slot);
    const bool container = HeldContainer(held);
    if (!container && !IsPlainScalar(held)) {
        // A function that is only called (OnlyCalled, once the lane has
        // found it): the call reads it through the reference, as the lane
        // leaves it.
        if (ClosureOf(*held) != nullptr || IsScriptFunction(*held)) {
            const ByteCode& chunk = lane.Chunk();
            const std::size_t at = static_cast<std::size_t>(&step - lane.steps);
            const bool known = chunk.codeHints.size() == chunk.code.size() && chunk.codeHints[at] != 0;
            if (known && chunk.codeHints[at] == 1) {
                if (!Overwritable(&slot)) [[unlikely]]
                    ReleaseInPlace(slot);
                PutReference(slot, held);
                return kUpvalueRead;
            }
            if (!known)
                return kUpvalueRefused;
        }
        // An instance, a class or a closure read as a value (a function
        // called with calls among its arguments): a copy, one more owner
        // of what it holds, type entry included, as the general step
        // copies it.
        if (const StorageManager manager = held->Manager();
            PeekInstanceValue(*held) != nullptr || manager == &ClassValueManager || manager == &ClosureValueManager) {
            if (!Overwritable(&slot)) [[unlikely]]
                ReleaseInPlace(slot);
            LaneAssign(slot, *held);
            return kUpvalueRead;
        }
        step.plain = kPlainLeave;
        return kUpvalueRefused;
    }
    if (!Overwritable(&slot)) [[unlikely]]
        ReleaseInPlace(slot);
    if (container)
        PutReference(slot, held);
    else
        PutCopy(slot, *held);
    return kUpvalueRead;
}

// OP_GETUPVAL's `extra`: the site calls what it reads at once (OnlyCalled
// found it), noted where it read a function of the module or a closure.
constexpr std::uint16_t kOnlyCalledSite = 1;
// OP_TOSTR's `extra`: the text form taken there of a short text held
// elsewhere is only read by the join after it (TextFormOnlyJoined, by code
// offset): the reference to it stays as its text form.
constexpr std::uint16_t kOnlyJoinedText = 1;

// A function of the module or a closure held by a captured variable, at a
// site that calls it at once (OnlyCalled, once the lane has found it),
// read through the reference, the site's answer noted; another closure
// read as ReadCapturedClosure reads it; every other value as
// PlainReadUpvalue reads it.
[[gnu::noinline]] std::uint8_t PlainReadCapturedFunction(PlainLane& lane, LaneStep& step, Object& slot,
                                                         const Object* held) noexcept {
    const ByteCode& chunk = lane.Chunk();
    const std::size_t at = static_cast<std::size_t>(&step - lane.steps);
    const bool closure = held->Manager() == &ClosureValueManager && PeekClosureValue(*held) != nullptr;
    if (chunk.codeHints.size() == chunk.code.size() && chunk.codeHints[at] == 1 &&
        (closure || IsScriptFunction(*held))) {
        // Called at once: the site's answer noted for PlainReadCaptured,
        // and the reference read as it reads it (a value a step left above
        // the top let go of first).
        step.extra = kOnlyCalledSite;
        if (!Overwritable(&slot))
            ReleaseInPlace(slot);
        PutReference(slot, held);
        return kUpvalueRead;
    }
    return closure ? ReadCapturedClosure(lane, step, *held, slot) : PlainReadUpvalue(lane, step, slot);
}

// A captured variable holding a plain scalar (a module's constant, a
// number a closure captured) without type entry copied into the slot above
// the top where that has none, in line, or a function of the module read
// for a call, on a short way of few registers; every other value as
// PlainReadUpvalue reads it.
[[gnu::always_inline]] inline std::uint8_t PlainReadCaptured(PlainLane& lane, LaneStep& step, Object& slot) noexcept {
    const std::vector<std::shared_ptr<UpvalueObject>>& upvalues = (*lane.frames)[*lane.frameCount - 1]->Captured();
    if (step.operand < upvalues.size()) [[likely]] {
        if (const UpvalueObject* upvalue = upvalues[step.operand].get(); upvalue != nullptr) [[likely]] {
            const Object* held = upvalue->GetLocation();
            if (held->TypeEntry() == nullptr && IsPlainScalar(held)) [[likely]] {
                // (A value a step left above the top let go of first.)
                if (!Overwritable(&slot)) [[unlikely]]
                    ReleasePlain(slot);
                DropTypeEntry(slot);
                std::memcpy(slot.Storage(), held->Storage(), 16);
                slot.SetManager(held->Manager());
                return kUpvalueRead;
            }
            // A script function of the module or a closure at a site found
            // to call it at once: the reference read in line (a value a
            // step left above the top let go of first).
            const StorageManager manager = held->Manager();
            if ((manager == &CallableManager || manager == &ClosureValueManager) && step.extra == kOnlyCalledSite &&
                (manager == &CallableManager ? IsScriptFunction(*held) : PeekClosureValue(*held) != nullptr)) {
                if (!Overwritable(&slot))
                    ReleasePlain(slot);
                PutReference(slot, held);
                return kUpvalueRead;
            }
            if (held->Manager() == &CallableManager || held->Manager() == &ClosureValueManager)
                return PlainReadCapturedFunction(lane, step, slot, held);
        }
    }
    return PlainReadUpvalue(lane, step, slot);
}

// A plain scalar stored into a captured variable that holds a plain scalar
// or nothing (no reference), as the general step assigns it (the value and
// its type entry copied; a value stored over itself changes nothing);
// false, with nothing changed, for every other store.
[[gnu::always_inline]] inline bool PlainWriteUpvalue(const PlainLane& lane, const LaneStep& step,
                                                     const Object& from) noexcept {
    const std::uint16_t index = step.operand;
    const std::vector<std::shared_ptr<UpvalueObject>>& upvalues = (*lane.frames)[*lane.frameCount - 1]->Captured();
    if (index >= upvalues.size() || upvalues[index] == nullptr)
        return false;
    Object* to = upvalues[index]->GetLocation();
    if (to == &from)
        return true;
    if (!IsPlainScalar(&from) || IsReference(to) || !Overwritable(to))
        return false;
    PutCopy(*to, from);
    return true;
}

// The state a fused run or a loop trace starts from in the loop of plain
// steps: the lane's stack from `base` to `top`, the run's first instruction
// `ip` and the budget left; the frame only where a loop trace is to read it
// (a fused run reads none of it).
[[gnu::always_inline]] inline FusedChain LaneChain(const PlainLane& lane, const Object* base, const Object* top,
                                                   std::size_t ip, std::int64_t budget,
                                                   bool withFrame = true) noexcept {
    return FusedChain{lane.values,
                      static_cast<std::size_t>(base - lane.values),
                      static_cast<std::size_t>(top - lane.values),
                      *lane.reach,
                      lane.capacity,
                      lane.fused->code,
                      lane.fused->size,
                      ip,
                      budget,
                      lane.limited,
                      withFrame ? (*lane.frames)[*lane.frameCount - 1].get() : nullptr};
}

// The characters of the text form of a plain BOOL or integer (of type
// `type`, as ScalarType gives it) written from `chars` (24 bytes), as its
// conversion to STRING writes them: "true" or "false", the decimal digits
// after a minus sign where negative. Their count, or -1 for another type.
template <class T>
[[gnu::always_inline]] inline int DecimalChars(const Object* held, char* chars) noexcept {
    return static_cast<int>(std::to_chars(chars, chars + 24, Read<T>(held)).ptr - chars);
}
[[gnu::always_inline]] inline int PlainChars(const Object* held, std::uint8_t type, char* chars) noexcept {
    switch (static_cast<TypeId>(type)) {
        case TypeId::BOOL:
            if (held->Storage()[0] != 0) {
                std::memcpy(chars, "true", 4);
                return 4;
            }
            std::memcpy(chars, "false", 5);
            return 5;
        case TypeId::SINT: return DecimalChars<std::int8_t>(held, chars);
        case TypeId::INT: return DecimalChars<std::int16_t>(held, chars);
        case TypeId::DINT: return DecimalChars<std::int32_t>(held, chars);
        case TypeId::LINT: return DecimalChars<std::int64_t>(held, chars);
        case TypeId::USINT: return DecimalChars<std::uint8_t>(held, chars);
        case TypeId::UINT: return DecimalChars<std::uint16_t>(held, chars);
        case TypeId::UDINT: return DecimalChars<std::uint32_t>(held, chars);
        case TypeId::ULINT: return DecimalChars<std::uint64_t>(held, chars);
        default: return -1;
    }
}

// PlainTextForm's way for a short text to be copied and for a number: in
// a function of its own, so that the usual cases (a text the stack holds,
// a short text only a join reads) take no frame.
[[gnu::noinline]] bool PlainTextFormMade(Object& held, const Object* source) noexcept {
    if (ShortText(source)) {
        if (source->TypeEntry() != nullptr || held.TypeEntry() != nullptr)
            return false;
        BuildShortTextOver(held, *source);
        return true;
    }
    const std::uint8_t type = ScalarType(source);
    if (type == 0 || type > static_cast<std::uint8_t>(TypeId::ULINT))
        return false;
    char chars[24];
    const int length = PlainChars(source, type, chars);
    if (!Overwritable(&held))
        return Object::PlainScalarToText(held, held);
    DropTypeEntry(held);
    ByteText::Build(held.Storage(), chars, static_cast<std::uint32_t>(length));
    held.SetManager(&StringManager);
    return true;
}

// The text form of the value in `held` made where it lies by the TOSTR
// `step`, as the general step makes it, where it is a text the stack holds
// itself (its own), a short text held elsewhere (a variable, an element, a
// field) or an integer or BOOL (or a reference to one); false, with nothing
// changed, for anything else. Of a short text, the reference stays where
// only the join after it reads it (kOnlyJoinedText, which TextFormOfHeld
// notes), as the general step leaves it; else, without type entries, its
// copy is built over the reference, as the general step builds it.
[[gnu::noinline]] bool PlainTextForm(Object& held, const LaneStep& step) noexcept {
    if (held.Manager() == &StringManager)
        return true;
    const Object* source = Follow(&held);
    if (step.extra == kOnlyJoinedText && ShortText(source))
        return true;
    return PlainTextFormMade(held, source);
}

// The text form of a REAL or LREAL (without type entry) that `slot` holds or
// refers to, put there as the general step makes it; false, with nothing
// changed, for anything else and where memory runs out.
[[gnu::noinline]] bool PlainRealText(Object& slot) noexcept {
    const Object* source = Object::Deref(&slot);
    const std::uint8_t type = ScalarType(source);
    if ((type != static_cast<std::uint8_t>(TypeId::REAL) && type != static_cast<std::uint8_t>(TypeId::LREAL)) ||
        source->TypeEntry() != nullptr || slot.TypeEntry() != nullptr)
        return false;
    try {
        std::string chars;
        if (!Object::ToString(*source, chars).IsOk())
            return false;
        Object text;
        (void)Object::SetStringFromText(text, chars.data(), chars.size());
        slot = std::move(text);
    } catch (...) {
        return false;
    }
    return true;
}

// The join of the `n` values from `first` on, all STRINGs the stack holds or
// refers to, as the general step does it: their characters copied once
// into one new text (a short one built in place) put where the first part
// was, the short parts after it emptied in line. False, with nothing
// changed, where a part is of another kind or the text would be too long
// or no memory is left.
[[gnu::noinline]] bool JoinTexts(Object* first, std::size_t n) noexcept {
    // Two short texts joined into a short one (a text built a piece at a
    // time): the same bytes, without the loops. The first slot then holds
    // a reference or a short text, which own nothing.
    if (n == 2) {
        const Object* left = Follow(first);
        Object* const second = first + 1;
        const Object* right = Follow(second);
        if (ShortText(left) && ShortText(right)) {
            const std::uint32_t leftLength = ByteText::Length(left->Storage());
            const std::uint32_t length = leftLength + ByteText::Length(right->Storage());
            if (length <= ByteText::kLimit) {
                alignas(8) unsigned char bytes[32];
                std::memcpy(bytes, left->Storage(), 16);
                std::memcpy(bytes + leftLength, right->Storage(), 16);
                std::memset(bytes + length, 0, 16);
                ByteText::SetShortLength(bytes, length);
                DropTypeEntry(*first);
                std::memcpy(first->Storage(), bytes, 16);
                first->SetManager(&StringManager);
                // (The second part emptied, type entry and all: the next
                // value pushed there finds nothing to let go of.)
                (void)EmptiedShortText(*second);
                return true;
            }
        }
    }
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Object* part = Follow(first + i);
        if (part->Manager() != &StringManager)
            return false;
        total += ByteText::Length(part->Storage());
    }
    auto write = [&](char* into) {
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned char* held = Follow(first + i)->Storage();
            const std::uint32_t length = ByteText::Length(held);
            if (length != 0) {
                std::memcpy(into, ByteText::Data(held), length);
                into += length;
            }
        }
    };
    Object text;
    if (total <= ByteText::kLimit) {
        // Short parts copied as their 16 bytes, each over the tail of the
        // one before; what lies past the text then cleared.
        alignas(8) unsigned char bytes[32];
        std::size_t at = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned char* held = Follow(first + i)->Storage();
            const std::uint32_t length = ByteText::Length(held);
            if ((held[15] & 0x80) == 0)
                std::memcpy(bytes + at, held, 16);
            else if (length != 0)
                std::memcpy(bytes + at, ByteText::Data(held), length);
            at += length;
        }
        std::memset(bytes + at, 0, 16);
        ByteText::SetShortLength(bytes, static_cast<std::uint32_t>(total));
        std::memcpy(text.Storage(), bytes, 16);
    } else if (total > StringHolder::kMaxLength ||
               !ScriptDetail::MakeStringOfLength(text, static_cast<std::uint32_t>(total))) {
        return false;
    } else {
        write(static_cast<char*>(text.GetData()));
    }
    // The first part's slot takes the text (what it held let go of; a
    // short text, the usual first part, owns nothing).
    if (!Overwritable(first) && !ShortText(first))
        ReleasePlain(*first);
    DropTypeEntry(*first);
    std::memcpy(first->Storage(), text.Storage(), 16);
    first->SetManager(&StringManager);
    ScriptDetail::ClearStorage(&text);
    text.SetManager(&EmptyManager);
    for (std::size_t i = 1; i < n; ++i) {
        Object& part = first[i];
        if (part.Manager() == &StringManager && !StringHolder::IsLongForm(part.Storage()) &&
            part.TypeEntry() == nullptr) {
            std::memset(part.Storage(), 0, 16);
            part.SetManager(&EmptyManager);
        }
    }
    return true;
}

// The text forms and joins of the loop of plain steps that the general
// step's own code makes (a join pending onto the variable that holds the
// text, see Interpreter::JoinsOntoItself): run through that code with the
// frame's place and the top handed over, so that the state they leave is
// the one the general step leaves, whichever runs the instructions after.
struct PlainJoins {
    using CallFrame = Interpreter::CallFrame;

    [[gnu::always_inline]] static bool Pending(const PlainLane& lane) noexcept {
        return lane.interpreter->join_.frame != nullptr;
    }

    // The conversion to STRING of a short STRING that `slot` holds or
    // refers to, as the general step's kernel makes it: its copy, held
    // by the slot itself, without type entry; false, with nothing changed,
    // for anything else (and while a WSTRING join is pending, which the
    // general step's call of the conversion looks at).
    static bool TextConverted(const Interpreter& in, Object& slot) noexcept {
        const Object* source = Follow(&slot);
        if (!ShortText(source) || in.wideJoined_.frame != nullptr)
            return false;
        if (source != &slot)
            BuildShortTextOver(slot, *source);
        DropTypeEntry(slot);
        return true;
    }

    // TOSTR of the STRING (or WSTRING) that the top refers to, as the
    // general step takes it: the reference left as the text form of a
    // variable joined onto itself or of a text only a join reads, a short
    // text's copy built over it, a long one's copy put there; false, with
    // nothing changed, for anything else (a WSTRING not joined onto itself)
    // and where memory runs out.
    // (A short text found only joined has that noted on its step,
    // kOnlyJoinedText, for PlainTextForm to leave the reference at once.)
    [[gnu::noinline]] static bool TextFormOfHeld(PlainLane& lane, LaneStep* step, Object* top) noexcept {
        Interpreter& in = *lane.interpreter;
        Object& slot = top[-1];
        Object* held = Object::Deref(&slot);
        if (held == &slot || in.debugger_ != nullptr)
            return false;
        CallFrame& frame = *in.frames_[in.frameCount_ - 1];
        frame.ip = static_cast<std::size_t>(step - lane.steps) + step->length;
        const std::size_t index = static_cast<std::size_t>(&slot - lane.values);
        // A join onto a variable finds a local below the stack's top: the
        // top given it is the lane's, not the one the general step left
        // when the lane took over (a frame the lane entered lies above it).
        in.top_ = static_cast<std::size_t>(top - lane.values);
        if (held->Manager() != &StringManager) {
            if (!ScriptDetail::IsWstringHolderManager(held->Manager()) || held->TypeEntry() != nullptr ||
                !in.JoinsOntoWideVariable(frame, held))
                return false;
            in.join_.slot = index;
            return true;
        }
        const bool isLong = StringHolder::IsLongForm(held->Storage());
        if (isLong && in.JoinsOntoItself(frame, held)) {
            in.join_.slot = index;
            return true;
        }
        if (in.TextFormOnlyJoined(frame)) {
            if (!isLong)
                step->extra = kOnlyJoinedText;
            return true;  // the join reads it where it is
        }
        if (IsReference(&slot) && held->TypeEntry() == nullptr && slot.TypeEntry() == nullptr && !isLong) {
            BuildShortTextOver(slot, *held);
            return true;
        }
        try {
            Object copy;
            Object::Assign(copy, *held);
            slot = std::move(copy);
        } catch (...) {
            return false;
        }
        return true;
    }

    // TOSTR of a plain integer or BOOL, the last part of the join pending
    // onto a STRING variable, and the STRCAT next: its characters written
    // straight after the other parts (STRINGs) into the variable's text, as
    // the two steps would write its text form and join it in place (the
    // buffer grown alike, the parts' slots emptied alike, the text limit
    // applied); the new top, or nullptr, with nothing changed, for any other
    // shape, which the two steps take one by one.
    [[gnu::noinline]] static Object* AppendLastNumber(PlainLane& lane, const LaneStep* step, Object* top) noexcept {
        Interpreter& in = *lane.interpreter;
        const Interpreter::JoinOnto& join = in.join_;
        const LaneStep* concat = step + step->length;
        const std::size_t n = concat->operand;
        const std::size_t at = static_cast<std::size_t>(top - lane.values);
        if (join.wide || concat->op != OP_STRCAT || concat->length != 3 || n < 2 || at < n || join.slot != at - n ||
            join.after != static_cast<std::size_t>(concat - lane.steps) + 3 || in.debugger_ != nullptr ||
            in.frames_[in.frameCount_ - 1].get() != join.frame)
            return nullptr;
        Object* variable = join.variable;
        const Object& held = lane.values[join.slot];
        if (!IsReference(&held) || Follow(const_cast<Object*>(&held)) != variable ||
            variable->Manager() != &StringManager || variable->TypeEntry() != nullptr)
            return nullptr;
        Object& last = top[-1];
        const Object* source = Follow(&last);
        char chars[24];
        const int length = last.TypeEntry() == nullptr ? PlainChars(source, ScalarType(source), chars) : -1;
        if (length < 0)
            return nullptr;
        unsigned char* bytes = variable->Storage();
        const std::uint32_t start = ByteText::Length(bytes);
        std::uint64_t total = start + static_cast<std::uint32_t>(length);
        Object* const first = lane.values + join.slot + 1;
        for (Object* part = first; part != &last; ++part) {
            const Object* text = Object::Deref(part);
            if (text->Manager() != &StringManager || text == variable)
                return nullptr;
            total += ByteText::Length(text->Storage());
        }
        if (total > StringHolder::kMaxLength)
            return nullptr;
        char* into = nullptr;
        if ((bytes[15] & 0x80) != 0) {
            const ScriptDetail::LongForm form = ScriptDetail::LoadLong(bytes);
            const std::uint32_t capacity = form.capacity & ~ScriptDetail::kLongBit;
            if (form.buffer != nullptr && capacity >= total) {
                into = static_cast<char*>(form.buffer) + start;
                ScriptDetail::StoreLong(bytes, form.buffer, static_cast<std::uint32_t>(total), capacity);
            }
        }
        if (into == nullptr) {
            StringHolder* text = QueryStringStorage(*variable);
            try {
                if (text == nullptr || !text->Resize(static_cast<std::uint32_t>(total), '\0').IsOk())
                    return nullptr;
            } catch (...) {
                return nullptr;
            }
            into = text->Data() + start;
        }
        for (Object* part = first; part != &last; ++part) {
            const unsigned char* text = Object::Deref(part)->Storage();
            const std::uint32_t count = ByteText::Length(text);
            if (count != 0) {
                std::memcpy(into, ByteText::Data(text), count);
                into += count;
            }
            if (part->Manager() == &StringManager && !StringHolder::IsLongForm(part->Storage()) &&
                part->TypeEntry() == nullptr) {
                ScriptDetail::ClearStorage(part);
                part->SetManager(&EmptyManager);
            }
        }
        std::memcpy(into, chars, static_cast<std::size_t>(length));
        ScriptDetail::ClearStorage(&last);
        last.SetManager(&EmptyManager);
        const std::int32_t limit = join.limit;
        in.join_ = Interpreter::JoinOnto{};
        if (limit >= 0)
            (void)TruncateToMaxLength(*variable, static_cast<std::uint32_t>(limit));  // a cut, which cannot fail
        return first;
    }

    // STRCAT of the join pending onto a variable, as the general step's
    // join in place does it: the new top; nullptr where it does not hold
    // (the pending join dropped or taken apart as the general step drops
    // it, which then joins the parts), and, with the join still pending,
    // where the join fails or memory runs out (the general step then meets
    // the same).
    [[gnu::noinline]] static Object* JoinPending(PlainLane& lane, const LaneStep* step, Object* top) noexcept {
        Interpreter& in = *lane.interpreter;
        if (in.debugger_ != nullptr)
            return nullptr;
        CallFrame& frame = *in.frames_[in.frameCount_ - 1];
        frame.ip = static_cast<std::size_t>(step - lane.steps) + step->length;
        in.top_ = static_cast<std::size_t>(top - lane.values);
        const Interpreter::JoinOnto pending = in.join_;
        Result joined;
        try {
            if (!in.JoinInPlace(step->operand, joined))
                return nullptr;
        } catch (...) {
            in.join_ = pending;
            return nullptr;
        }
        if (!joined.IsOk()) {
            in.join_ = pending;
            return nullptr;
        }
        return lane.values + in.top_;
    }
};

// What a subscript read's step keeps of whether a copy of the element
// serves as well as a reference to it (OP_GETIDX's `extra`): 0 not yet
// known, kCopyServes, kReferenceNeeded.
constexpr std::uint16_t kCopyServes = 1;
constexpr std::uint16_t kReferenceNeeded = 2;
// OP_GETIDX's and OP_SETIDX's `extra`: the short way to an element
// (PlainElement) refused once.
constexpr std::uint16_t kShortWayRefused = 4;
[[gnu::noinline]] std::uint16_t CopyServesNote(const ByteCode& chunk, std::size_t next) noexcept {
    return ScriptDetail::ElementCopyServes(chunk, next) ? kCopyServes : kReferenceNeeded;
}

// PlainUpvalueElement's ways that are not its common one: the step's
// kAfterElement dropped where the three steps never run at once (another
// container, a list of whole values, a subscript whose short way is
// refused); a store into a list other copies share, which gets a record
// of its own first; a read of an element with a type entry.
[[gnu::noinline]] std::uint8_t NoUpvalueElement(LaneStep& step) noexcept {
    step.after &= static_cast<std::uint16_t>(~kAfterElement);
    return kUpvalueRefused;
}

[[gnu::noinline]] std::uint8_t StoreSharedUpvalueElement(Object& held, std::uint64_t at, const Object& value) noexcept {
    ListRecord* list = OwnedList(held);
    if (list == nullptr)
        return kUpvalueRefused;
    CopyScalarBytes(list->PackedAt(static_cast<std::uint32_t>(at)), value.Storage(), kElementSizes[list->PackedType()]);
    return kUpvalueElementStored;
}

[[gnu::noinline]] std::uint8_t ReadUpvalueElementWithEntry(Object& slot, std::uint8_t type, std::uint64_t word,
                                                           IQvMeasTypeEntry* entry) noexcept {
    DropTypeEntry(slot);
    return PutElementWordWithEntry(slot, type, word, entry) ? kUpvalueElementRead : kUpvalueRefused;
}

// A captured variable's list, a local's read or a constant and a subscript
// (kAfterElement at `step`) run at once, as the three steps run on their
// common way (PlainReadUpvalue's list, the local's reference or the
// constant, PlainElement's read whose copy serves or its store): the
// element's copy put at `top`, or the value below `top` stored.
// kUpvalueRefused, with nothing changed, for every other case, which the
// steps then run one by one.
[[gnu::noinline]] std::uint8_t PlainUpvalueElement(PlainLane& lane, LaneStep& step, Object* top) noexcept {
    const LaneStep& index = (&step)[3];
    const LaneStep& subscript = (&index)[3];
    const bool store = subscript.op == OP_SETIDX;
    const std::uint16_t served = store ? 0 : kCopyServes;
    if (subscript.extra != served || index.planned || subscript.planned || subscript.plain != kPlainSubscript)
        [[unlikely]]
        return subscript.extra != 0 || index.planned || subscript.planned || subscript.plain != kPlainSubscript
                   ? NoUpvalueElement(step)
                   : kUpvalueRefused;
    // (A store writes no slot of the stack; a read writes the top alone,
    // which holds nothing, as the subscript's read leaves it.)
    if (store ? top < lane.base + 1 : top + 1 > lane.values + *lane.reach || !Overwritable(top))
        return kUpvalueRefused;
    const std::vector<std::shared_ptr<UpvalueObject>>& upvalues = (*lane.frames)[*lane.frameCount - 1]->Captured();
    if (step.operand >= upvalues.size() || upvalues[step.operand] == nullptr)
        return kUpvalueRefused;
    Object* held = upvalues[step.operand]->GetLocation();
    if (held->Manager() != &ListManager)
        return NoUpvalueElement(step);
    auto* list = static_cast<ListRecord*>(LoadPointer(held));
    if (list == nullptr)
        return kUpvalueRefused;
    const std::uint8_t type = list->PackedType();
    if (!list->IsPacked() || type < 1 || type > 11)
        return list->Size() != 0 ? NoUpvalueElement(step) : kUpvalueRefused;
    const Object* position = nullptr;
    if (index.op == OP_CONST) {
        if (index.operand < lane.fused->constantCount)
            position = &lane.fused->constants[index.operand];
    } else if (Object* slot = lane.base + index.operand; slot < top) {
        if (!IsReference(slot))
            position = slot;
        else if (slot->TypeEntry() == nullptr)
            position = Follow(slot);
    }
    std::uint64_t at;
    if (position == nullptr || !PlainPosition(position, at))
        return kUpvalueRefused;
    unsigned char* bytes = list->PackedWithin(at);
    if (bytes == nullptr)
        return kUpvalueRefused;
    if (store) {
        const Object* value = Follow(top - 1);
        if (!list->StoresAsBytes(*value))
            return kUpvalueRefused;
        if (list->Shared()) [[unlikely]]
            return StoreSharedUpvalueElement(*held, at, *value);
        CopyScalarBytes(bytes, value->Storage(), kElementSizes[type]);
        return kUpvalueElementStored;
    }
    const std::uint64_t word = LoadElementWord(bytes, kElementSizes[type]);
    if (!list->PackedWithoutEntries() || top->TypeEntry() != nullptr) [[unlikely]]
        return ReadUpvalueElementWithEntry(*top, type, word, list->PackedEntryAt(static_cast<std::uint32_t>(at)));
    auto* storage = static_cast<unsigned char*>(top->Storage());
    const std::uint64_t zero = 0;
    std::memcpy(storage, &word, 8);
    std::memcpy(storage + 8, &zero, 8);
    top->SetManager(kScalars.byType[type]);
    return kUpvalueElementRead;
}

// len() of the collection or text `of` (or that it refers to) put into
// `target`, which owns nothing, as the lane's other code puts it: the count
// as a DINT without type entry; false, with nothing changed, for any other
// value (len() refuses it) and where the target owns something (the
// collection itself on top).
// With `type` other than DINT, the count as the conversion of the DINT to
// that integer or real type gives it.
bool PlainLength(const Object& of, Object& target, std::uint8_t type) noexcept {
    std::uint32_t length = 0;
    if (!Overwritable(&target))
        return false;
    // A list's count read at once, every other value's as len() finds it.
    const Object* held = Object::Deref(&of);
    if (const auto* list =
            held->Manager() == &ListManager ? static_cast<const ListRecord*>(LoadPointer(held)) : nullptr)
        length = list->Size();
    else if (held->Manager() == &StringManager)
        length = ByteText::Length(held->Storage());
    else if (!CollectionLength(of, length))
        return false;
    PutCount(target, length, type);
    return true;
}

// A local (`local`, no reference) converted or copied at once by the
// conversion or bound copy `after`, of hint constant `index`, into the slot
// above the top, as the lane's other code does it: a plain scalar of the
// conversion's source type, or a plain scalar or a value copied whole for a
// copy, or the count of a collection or text for len() (PlainLength); false,
// with nothing changed, for any other value.
[[gnu::noinline]] bool PlainLocalCopy(const ByteCode& chunk, LaneStep& after, std::uint16_t index, const Object& local,
                                      Object& target) noexcept {
    // An instance's bound copy (the usual argument but a number), or a
    // closure's (a callback handed on): one more owner, its type entry with
    // it.
    if (after.hint != nullptr && after.hint->kind == kHintCopy && Overwritable(&target)) {
        const bool instance = PeekInstanceValue(local) != nullptr;
        if (instance || (local.Manager() == &ClosureValueManager && PeekClosureValue(local) != nullptr)) {
            if (instance)
                PutSharedCopy<InstanceObject>(target, local);
            else
                PutSharedCopy<ClosureRecord>(target, local);
            if (target.TypeEntry() != local.TypeEntry())
                Object::ReplaceTypeEntry(target, local.TypeEntry());
            return true;
        }
    }
    const NativeHint* hint = HintAt(chunk, after, index);
    const std::uint8_t type = ScalarType(&local);
    if (hint != nullptr && hint->kind == kHintConvert && type == hint->from) {
        DropTypeEntry(target);
        ConvertScalar(&local, hint->from, hint->to, target);
        return true;
    }
    // A conversion of a value of any type (an untyped local stored into a
    // typed one), of a plain scalar as PlainConverted converts it.
    if (hint != nullptr && hint->kind == kHintDynamicConvert && type != 0) {
        if (type >= 2 && hint->to >= 2) {
            DropTypeEntry(target);
            ConvertScalar(&local, type, hint->to, target);
            return true;
        }
        if (hint->to == kLaneBool) {
            DropTypeEntry(target);
            PutScalarBytes(target, kLaneBool, BitsOf<std::uint8_t>(LaneTruth(&local, type)));
            return true;
        }
    }
    if (hint != nullptr && hint->kind == kHintCopy && type != 0) {
        PutCopy(target, local);
        return true;
    }
    // null, an instance, a bound method or a closure: the bound copy is a
    // copy of the value (one more owner, no allocation).
    if (hint != nullptr && hint->kind == kHintCopy && CopiedWhole(local) && Overwritable(&target)) {
        LaneAssign(target, local);
        return true;
    }
    // A struct (an argument `f(p)`): its copy, as the native makes it.
    if (hint != nullptr && hint->kind == kHintCopy && local.Manager() == &StructManager)
        return CopyStructElementOver(target, local);
    // A short STRING (an argument `f(s)`): its copy, type entry included, as
    // the native makes it (a long one's copy, which allocates, is left to
    // the lane's other code).
    if (hint != nullptr && hint->kind == kHintCopy && ShortText(&local) && Overwritable(&target)) {
        PutShortText(target, local);
        return true;
    }
    return hint != nullptr && hint->kind == kHintLength && PlainLength(local, target);
}

// The arithmetic negation (integers wrap, the most negative value giving
// itself; reals change their sign) or the bitwise complement of the number
// the slot holds or refers to, of the row its hint names or of the value's
// own, put into the slot as a value of that type, as the operator's kernel
// computes it; false, with nothing changed, for anything else.
template <class T>
[[gnu::always_inline]] inline void PutNegated(Object& slot, const Object* source, std::uint8_t type, bool complement) {
    const T value = Read<T>(source);
    T result{};
    if constexpr (std::is_integral_v<T>)
        result = complement ? static_cast<T>(~value) : WrapSub(T(0), value);
    else
        result = static_cast<T>(-value);
    PutScalarBytes(slot, type, BitsOf(result));
}
bool PlainNegated(const NativeHint& hint, Object& slot) noexcept {
    const Object* source = Follow(&slot);
    const std::uint8_t type = ScalarType(source);
    const bool complement = hint.kind == kHintComplement;
    if ((hint.kind != kHintNegate && !complement) || type < 2 || (hint.from != 0 && hint.from != type) ||
        (complement && !IsIntegerType(type)) || source->TypeEntry() != nullptr)
        return false;
    switch (static_cast<TypeId>(type)) {
        case TypeId::SINT: PutNegated<std::int8_t>(slot, source, type, complement); break;
        case TypeId::INT: PutNegated<std::int16_t>(slot, source, type, complement); break;
        case TypeId::DINT: PutNegated<std::int32_t>(slot, source, type, complement); break;
        case TypeId::LINT: PutNegated<std::int64_t>(slot, source, type, complement); break;
        case TypeId::USINT: PutNegated<std::uint8_t>(slot, source, type, complement); break;
        case TypeId::UINT: PutNegated<std::uint16_t>(slot, source, type, complement); break;
        case TypeId::UDINT: PutNegated<std::uint32_t>(slot, source, type, complement); break;
        case TypeId::ULINT: PutNegated<std::uint64_t>(slot, source, type, complement); break;
        case TypeId::REAL: PutNegated<float>(slot, source, type, complement); break;
        case TypeId::LREAL: PutNegated<double>(slot, source, type, complement); break;
        default: return false;
    }
    return true;
}

// Whether the conversion of `hint` leaves the value in `slot` as it is: a
// BOOL, integer or LREAL of the target type that the slot holds itself,
// without type entry (the same bits; a REAL goes through LREAL, as the
// kernel converts it).
[[gnu::always_inline]] inline bool OwnConversion(const NativeHint& hint, const Object& slot) noexcept {
    return hint.kind == kHintDynamicConvert && hint.to != 0 && hint.to != static_cast<std::uint8_t>(TypeId::REAL) &&
           ScalarType(&slot) == hint.to && slot.TypeEntry() == nullptr;
}

// The plain scalar in `slot` (or that it refers to) converted where it lies
// by the conversion `step`, as the lane's other code converts it (a value of
// the target type too gives its value without type entry), and, given the
// interpreter, a short text converted to STRING (PlainJoins::TextConverted);
// false, with nothing changed, for anything else.
[[gnu::noinline]] bool PlainConverted(const ByteCode& chunk, LaneStep& step, Object& slot,
                                      const Interpreter* in = nullptr) noexcept {
    const NativeHint* hint = HintAt(chunk, step, step.operand);
    if (hint == nullptr)
        return false;
    if (hint->kind == kHintTextConvert)
        return in != nullptr && step.op == OP_CONVERT && PlainJoins::TextConverted(*in, slot);
    if (step.op == OP_NEG || step.op == OP_INEG) [[unlikely]]
        return PlainNegated(*hint, slot);
    const Object* source = Follow(&slot);
    const std::uint8_t type = ScalarType(source);
    if (OwnConversion(*hint, slot))
        return true;
    if (hint->kind == kHintConvert && type == hint->from)
        ConvertScalar(source, hint->from, hint->to, slot);
    else if (hint->kind == kHintDynamicConvert && type >= 2 && hint->to >= 2)
        ConvertScalar(source, type, hint->to, slot);
    else if (hint->kind == kHintDynamicConvert && type != 0 && hint->to == kLaneBool)
        PutScalarBytes(slot, kLaneBool, BitsOf<std::uint8_t>(LaneTruth(source, type)));
    else
        return false;
    return true;
}

// pop() (pop_front() with `front`) of the list `slot` refers to (a local,
// a field, a captured variable), its result put over `slot`, as the native
// does it: null for an empty list, else the last (first) element taken off
// (a list others share given a record of its own first). False, with
// nothing changed, for a value the stack holds itself, a list whose element
// addresses are held, and an element other than a plain scalar, null, an
// instance or a STRING without type entry (those the native copies its own
// way).
bool PlainPop(Object& slot, bool front = false) noexcept {
    if (!IsReference(&slot))
        return false;
    // (The list's own type entry never reaches the element taken off.)
    Object* container = Follow(&slot);
    if (container->Manager() != &ListManager)
        return false;
    auto* list = static_cast<ListRecord*>(LoadPointer(container));
    if (list == nullptr || list->Held())
        return false;
    const std::uint32_t size = list->Size();
    if (size == 0) {
        DropTypeEntry(slot);
        std::memset(slot.Storage(), 0, 16);
        slot.SetManager(&EmptyManager);
        return true;
    }
    const std::uint32_t at = front ? 0 : size - 1;
    if (list->IsPacked()) {
        const std::uint8_t type = list->PackedType();
        if (list->PackedEntryAt(at) != nullptr || type == 0 || type > 13 || kScalars.byType[type] == nullptr)
            return false;
    } else {
        const Object* element = list->WholeAt(at);
        if (element->TypeEntry() != nullptr ||
            (!IsPlainScalar(element) && element->Manager() != &EmptyManager && PeekInstanceValue(*element) == nullptr &&
             element->Manager() != &StringManager))
            return false;
    }
    try {
        if (list->Shared()) [[unlikely]]
            list = OwnListRecord(*container);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (list->IsPacked()) {
        Bits16 bits{};
        std::memcpy(bits.bytes, list->PackedAt(at), list->PackedSize());
        PutScalarBytes(slot, list->PackedType(), bits);
    } else {
        Object::MoveAssign(slot, *const_cast<Object*>(list->WholeAt(at)));
    }
    return (front ? list->PopFront() : list->PopBack()).IsOk();
}

// The value on top (`slot`, or what it refers to) given its bound copy or
// converted by the native of one argument `step`, as the lane's other code
// does it: a plain scalar copied, a value copied whole (null, an instance,
// a bound method, a closure) given one more owner, a conversion as
// PlainConverted does it, len() as PlainLength does it; false, with
// nothing changed, for anything else.
[[gnu::noinline]] bool PlainBoundCopy(const ByteCode& chunk, LaneStep& step, Object& slot) noexcept {
    const NativeHint* hint = HintAt(chunk, step, step.operand);
    if (hint == nullptr)
        return false;
    if (hint->kind == kHintLength)
        return PlainLength(slot, slot);
    if (hint->kind == kHintPop || hint->kind == kHintPopFront)
        return PlainPop(slot, hint->kind == kHintPopFront);
    if (hint->kind != kHintCopy)
        return PlainConverted(chunk, step, slot);
    const Object* source = Follow(&slot);
    if (IsPlainScalar(source)) {
        if (source != &slot)
            PutCopy(slot, *source);
        return true;
    }
    if (!CopiedWhole(*source))
        return false;
    if (source != &slot) {
        if (!Overwritable(&slot))
            return false;
        LaneAssign(slot, *source);
    }
    return true;
}

// The trace of the loop whose head is the run `index`, run from the head
// (chain.ip), as the chain of runs runs it: true where it ran, the chain
// then where it left the loop; false, with nothing changed (the chain to
// be made again), where it refused (a trace that keeps refusing is
// dropped) or ran no instruction.
[[gnu::noinline]] bool HeadTrace(const ByteCode& chunk, FusedRuns& fused, std::size_t index,
                                 FusedChain& chain) noexcept {
    FusedRun& run = fused.runs[index];
    LoopTrace& trace = fused.traces[static_cast<std::size_t>(run.trace)];
    const std::size_t head = chain.ip;
    const std::int64_t budget = chain.budget;
    // (A trace that runs no instruction has changed nothing.)
    if (RunLoop(chunk, trace, chain))
        return chain.ip != head || chain.budget != budget;
    if (++trace.misses >= kMaxMisses)
        run.trace = kNone;
    return false;
}

// push() of the list and the value on top (`step` its call, a statement)
// as the lane's other code does it (FastPushStatement); false, with
// nothing changed, for another native and where that code refuses.
[[gnu::noinline]] bool PlainPushStatement(PlainLane& lane, LaneStep& step, const Object* base,
                                          const Object* top) noexcept {
    const NativeHint* hint = HintAt(lane.Chunk(), step, step.operand);
    if (hint == nullptr || hint->kind != kHintPush)
        return false;
    if (PushInPlace(base, const_cast<Object*>(top)))
        return true;
    try {
        return FastPushStatement(lane.values, static_cast<std::size_t>(top - lane.values),
                                 static_cast<std::size_t>(base - lane.values));
    } catch (...) {
        return false;
    }
}

// An empty list literal (OP_LIST of no values, `step`) put into `slot`
// above the top as the general step makes it: a record of its own, as
// the literal's constant, with the constant's type entry. False, with
// nothing changed, where the constant is no list or no memory is left.
[[gnu::noinline]] bool PlainEmptyList(const ByteCode& chunk, const LaneStep& step, Object& slot) noexcept {
    const Object* literal = step.operand < chunk.constants.size() ? &chunk.constants[step.operand] : nullptr;
    const ListRecord* model = literal != nullptr && literal->Manager() == &ListManager ? literal->PeekList() : nullptr;
    if (model == nullptr)
        return false;
    // (The slot above the top is free to be emptied first.)
    if (!Overwritable(&slot)) [[unlikely]]
        ReleasePlain(slot);
    DropTypeEntry(slot);
    ScriptDetail::ClearStorage(&slot);
    slot.SetManager(&EmptyManager);
    try {
        ListRecord::Clone(slot, *model);
    } catch (...) {
        return false;
    }
    if (IQvMeasTypeEntry* entry = literal->TypeEntry(); entry != nullptr) [[unlikely]]
        Object::ReplaceTypeEntry(slot, entry);
    return true;
}

// The end of a for-in loop's turn from its OP_ITERNEXT `step` on, where
// the iterator gives no element: the element it leaves (null where
// `element` is none) put onto the stack, and the step after the BOOL's
// drop at the loop's end (the BOOL never put) next. Null, with nothing
// changed, where the slot above the top cannot be written.
[[gnu::noinline]] LaneStep* PlainForInEnd(PlainLane& lane, LaneStep* step, Object* top, Object* element) noexcept {
    if (top + 1 > lane.values + *lane.reach &&
        WidenPlain(lane, static_cast<std::size_t>(top - lane.values) + 1) == nullptr)
        return nullptr;
    if (!Overwritable(top)) [[unlikely]]
        ReleasePlain(*top);
    if (element == nullptr) {
        DropTypeEntry(*top);
        std::memset(top->Storage(), 0, 16);
        top->SetManager(&EmptyManager);
    } else {
        *top = std::move(*element);
    }
    // (The decoding found the BOOL's drop within the code.)
    return step + step->jump + 1;
}

// A for-in loop's turn (PlainForInTurn) for an element the general steps
// make: the iterator's element, then the variable's copy of it, as they
// make them (a DICT's copy lists its pairs in the opposite order: the two
// copies give what one would not).
[[gnu::noinline]] LaneStep* PlainForInElement(PlainLane& lane, LaneStep* step, Object* top, ForInIterator& iterator,
                                              Object& slot) noexcept {
    const std::uint32_t index = iterator.index;
    try {
        Object element;
        if (!ForInIterator::Next(iterator, element))
            return PlainForInEnd(lane, step, top, &element);
        // An element of an array of plain scalars: the entry it was made
        // with kept for the elements after it (PlainForInTurn).
        const Object* container = Object::Deref(&iterator.container);
        if (const std::uint8_t type = kOwnedVectors.ElementOf(container->Manager());
            type != 0 && iterator.elementEntry == nullptr && element.Manager() == kScalars.byType[type] &&
            element.TypeEntry() != nullptr)
            iterator.elementEntry = QvComRef<IQvMeasTypeEntry>(element.TypeEntry());
        (void)Object::AssignValue(slot, element);
    } catch (...) {
        iterator.index = index;
        return nullptr;
    }
    return step + kForInTurn;
}

// The turn of a for-in loop from its OP_ITERNEXT `step` on (kPlainForIn),
// as the general steps run its instructions: where the iterator gives an
// element, the loop variable takes it as the assignment of the pushed
// element takes it -- a plain scalar of a list or a character of a text
// as its bytes, an instance of a list over the one of the turn before as
// one more owner of it, a list's other values of one copy as the copy
// (PlainForInElement makes the rest) -- nothing left on the stack, and the
// step after the turn is next; where it gives none, PlainForInEnd. Null,
// with nothing changed, where the variable is a reference there or the
// iterator is none.
[[gnu::noinline]] LaneStep* PlainForInTurn(PlainLane& lane, LaneStep* step, Object* base, Object* top) noexcept {
    Object* const held = base + step->operand;
    Object* const slot = base + step->extra;
    if (held >= top || slot >= top)
        return nullptr;
    ForInIterator* iterator =
        held->Manager() == &IteratorManager ? static_cast<ForInIterator*>(LoadPointer(held)) : GetIterator(*held);
    Object* const to = Follow(slot);
    if (iterator == nullptr || IsReference(to))
        return nullptr;
    const std::uint32_t index = iterator->index;
    if (index >= iterator->count)
        return PlainForInEnd(lane, step, top, nullptr);
    // A plain scalar element of `type`, its `size` bytes at `bytes`, taken
    // with `entry` by the overwritable variable.
    auto putScalar = [&](std::uint8_t type, const unsigned char* bytes, std::uint8_t size, IQvMeasTypeEntry* entry)
        __attribute__((always_inline)) {
        Bits16 bits;
        CopyScalarBytes(bits.bytes, bytes, size);
        if (entry != to->TypeEntry())
            Object::ReplaceTypeEntry(*to, entry);
        std::memcpy(to->Storage(), bits.bytes, 16);
        to->SetManager(kScalars.byType[type]);
        iterator->index = index + 1;
        return step + kForInTurn;
    };
    const Object* container = &iterator->container;
    if (IsReference(container)) [[unlikely]]
        container = Object::Deref(container);
    if (container->Manager() == &ListManager && LoadPointer(container) != nullptr) {
        const auto* list = static_cast<const ListRecord*>(LoadPointer(container));
        // (A list that shrank inside the loop ends it.)
        if (index >= list->Size())
            return PlainForInEnd(lane, step, top, nullptr);
        if (list->IsPacked()) {
            const std::uint8_t type = list->PackedType();
            if (type != 0 && type < 12 && Overwritable(to)) {
                return putScalar(type, list->PackedAt(index), list->PackedSize(), list->PackedEntryAt(index));
            }
        } else {
            const Object* element = list->WholeAt(index);
            const StorageManager manager = element->Manager();
            if (manager == &InstanceValueManager && to->Manager() == &InstanceValueManager &&
                element->TypeEntry() == nullptr && to->TypeEntry() == nullptr) {
                // An instance over another that another owner keeps (the
                // one of the turn before, which the list holds): one more
                // owner of the one, one less of the other, in line.
                auto* over = ScriptDetail::InlineValue<std::shared_ptr<InstanceObject>>(to);
                if (over->use_count() > 1) {
                    *over = *ScriptDetail::InlineValue<std::shared_ptr<InstanceObject>>(element);
                    iterator->index = index + 1;
                    return step + kForInTurn;
                }
            }
            // A STRING over a STRING or a value that owns nothing: the old
            // text let go of (a long one's buffer freed) and the copy made
            // in its place, as its manager copies it.
            if (manager == &StringManager && (to->Manager() == &StringManager || Overwritable(to))) {
                if (to->Manager() == &StringManager)
                    ScriptDetail::ByteText::Release(to->Storage());
                if (IQvMeasTypeEntry* entry = element->TypeEntry(); entry != to->TypeEntry())
                    Object::ReplaceTypeEntry(*to, entry);
                ScriptDetail::ByteText::Copy(element->Storage(), to->Storage());
                to->SetManager(&StringManager);
                iterator->index = index + 1;
                return step + kForInTurn;
            }
            // A value whose copy of a copy is a copy of it.
            const std::uint8_t kind = ScriptDetail::HeldKindOf(manager);
            if (kind == ScriptDetail::HeldKind::Plain || kind == ScriptDetail::HeldKind::SharedInstance ||
                kind == ScriptDetail::HeldKind::SharedBoundMethod || kind == ScriptDetail::HeldKind::SharedClass ||
                manager == &ClosureValueManager || manager == &StringManager || manager == &ListManager) {
                try {
                    LaneAssign(*to, *element);
                } catch (...) {
                    return nullptr;
                }
                iterator->index = index + 1;
                return step + kForInTurn;
            }
        }
    } else if (container->Manager() == &StringManager) {
        // A character of a text: a SINT of its byte.
        const unsigned char* bytes = container->Storage();
        if (index >= ScriptDetail::ByteText::Length(bytes))
            return PlainForInEnd(lane, step, top, nullptr);
        const auto character = static_cast<std::int8_t>(ScriptDetail::ByteText::Data(bytes)[index]);
        PutScalarBytes(*to, static_cast<std::uint8_t>(TypeId::SINT), BitsOf<std::int8_t>(character));
        iterator->index = index + 1;
        return step + kForInTurn;
    } else if (const std::uint8_t type = kOwnedVectors.ElementOf(container->Manager());
               type != 0 && iterator->elementEntry != nullptr && Overwritable(to)) {
        // An element of an array of plain scalars after the first: its
        // bytes with the entry the first was made with, as the iterator
        // makes it.
        const auto holder = LoadHolder<OwnedVectorHolder>(container);
        if (holder.data != nullptr && index < holder.count)
            return putScalar(
                type,
                static_cast<const unsigned char*>(holder.data) + static_cast<std::size_t>(index) * kElementSizes[type],
                kElementSizes[type], iterator->elementEntry.Get());
    }
    return PlainForInElement(lane, step, top, *iterator, *slot);
}

// Whether the bound copy `copy` of the loop of plain steps, the reference
// to a struct at the top below `top`, makes an argument of a call of code
// that only reads it (LentToCall): the reference is then left in its
// place.
[[gnu::always_inline]] inline bool LentStruct(const PlainLane& lane, const LaneStep* copy, const Object* base,
                                              const Object* top) {
    return copy->extra >= 2 &&
           LentToCall(lane.fused->steps, static_cast<std::size_t>(copy - lane.steps), lane.values,
                      static_cast<std::size_t>(base - lane.values), static_cast<std::size_t>(top - lane.values));
}

// The same for a struct local read at `top` (the slot made ready for it),
// its reference put there first: true where it is lent so.
[[gnu::always_inline]] inline bool LentLocalStruct(const PlainLane& lane, const LaneStep* copy, const Object* base,
                                                   Object* top, const Object& local) {
    if (local.Manager() != &StructManager)
        return false;
    PutReference(*top, &local);
    return LentStruct(lane, copy, base, top + 1);
}

// A truth taken by the test `test` (a JUMPFALSE) where the way it takes
// drops the BOOL at once (the test's and the drop's steps as the loop of
// plain steps would run them): the step after the drop; null where the
// BOOL is to be put and the test run.
[[gnu::always_inline]] inline LaneStep* TestedAndDropped(const PlainLane& lane, const LaneStep* test,
                                                         bool truth) noexcept {
    LaneStep* next = const_cast<LaneStep*>(test) + test->length;
    const bool away = !truth;
    if ((test->after & (away ? kAfterTestPopFalse : kAfterPop)) == 0)
        return nullptr;
    if (away) {
        if (test->jump > static_cast<std::size_t>(lane.end - next))
            return nullptr;
        next += test->jump;
    }
    return next + 1;
}

// A case of a switch whose value is a constant: the switch's value below
// the top (`value`, followed), its copy by the OP_DUP `dup`, the case's
// value (a constant, a plain scalar or a short STRING, or a run of
// constants alone such as a typed literal, FoldConstants) and OP_CMPEQ
// comparing them as kPlainCaseEqual compares them, where the test after
// them takes the truth and drops it at once: the step after the drop and
// the instructions of those steps, nothing put on the stack (what the
// copy, the case's value and the comparison would have put there is
// dropped again). Null, nothing changed, for every other step, case or
// value. (The budget is given back rather than changed through a
// reference, which would keep the loop of plain steps from holding it in
// a register.)
struct CaseTaken {
    LaneStep* next;
    std::int64_t instructions;
};
// Where each truth of the test `test` goes on, as TestedAndDropped finds
// it, told by the distance from the step `from` (0 where the test keeps
// its BOOL), as KnownCase and KnownOperand keep it.
inline void WaysOn(const PlainLane& lane, const LaneStep* test, const LaneStep* from,
                   std::uint32_t (&next)[2]) noexcept {
    for (const bool truth : {false, true}) {
        const LaneStep* const on = TestedAndDropped(lane, test, truth);
        next[truth ? 1 : 0] = on != nullptr ? static_cast<std::uint32_t>(on - from) : 0;
    }
}

// What CaseOfConstant first finds of the case after the OP_DUP `dup`, as
// KnownCase keeps it: false, `known` left as it was, where the steps there
// are no case of a constant it takes.
[[gnu::noinline]] bool DescribeCase(const PlainLane& lane, const LaneStep* dup, KnownCase& known) noexcept {
    const LaneStep* const read = dup + dup->length;
    if (read >= lane.end)
        return false;
    const std::size_t at = static_cast<std::size_t>(read - lane.steps);
    const FusedRuns& fused = *lane.fused;
    KnownCase found;
    std::size_t length = read->length;
    std::int64_t instructions = 1;
    std::uint8_t type = 0;
    if (read->plain == kPlainConstant && read->op == OP_CONST && read->operand < fused.constantCount) {
        const Object* constant = &fused.constants[read->operand];
        if (IsPlainScalar(constant)) {
            type = ScalarType(constant);
            std::memcpy(&found.bits, constant->Storage(), 8);
        } else if (ShortText(constant)) {
            found.constant = read->operand;
        } else {
            return false;
        }
        found.manager = constant->Manager();
    } else if (read->plain == kPlainRun && fused.at[at] >= 0) {
        const FusedRun& run = fused.runs[static_cast<std::size_t>(fused.at[at])];
        if (run.compact != kStepConstant || run.end != kEndPush || run.trace >= 0 || run.type < 1 || run.type > 11)
            return false;
        found.bits = run.operands[0].constant;
        found.manager = kScalars.byType[run.type];
        instructions = run.instructions;
        length = run.length;
        found.run = fused.at[at];
        type = run.type;
    } else {
        return false;
    }
    if (found.manager != &StringManager) {
        if (type == 0)
            return false;
        // (Both hold at least 8 bytes; those of the type's size compared.)
        const unsigned bits = 8u * kElementSizes[type];
        found.mask = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
    }
    const LaneStep* const compare = read + length;
    if (compare >= lane.end || compare->plain != kPlainCaseEqual)
        return false;
    const LaneStep* const test = compare + compare->length;
    if (test >= lane.end || test->plain != kPlainJumpFalse || instructions > 0x7FFFFFF0)
        return false;
    found.readPlain = read->plain;
    found.instructions = static_cast<std::int32_t>(1 + instructions + 3);
    found.compare = static_cast<std::uint32_t>(compare - dup);
    found.test = static_cast<std::uint32_t>(test - dup);
    WaysOn(lane, test, dup, found.next);
    known = found;
    return true;
}

// Whether a case KnownCase keeps is as DescribeCase would find it now: the
// codes of the case's read, comparison and test and the read's run are
// those it found (everything else it looked at stays as the steps were
// decoded).
[[gnu::always_inline]] inline bool StillKnown(const PlainLane& lane, const LaneStep* dup,
                                              const KnownCase& known) noexcept {
    const LaneStep* const read = dup + dup->length;
    if (read->plain != known.readPlain || dup[known.compare].plain != kPlainCaseEqual ||
        dup[known.test].plain != kPlainJumpFalse)
        return false;
    if (known.run < 0)
        return true;
    const FusedRuns& fused = *lane.fused;
    return fused.at[static_cast<std::size_t>(read - lane.steps)] == known.run &&
           fused.runs[static_cast<std::size_t>(known.run)].trace < 0;
}

// (Each OP_DUP of a case has its place among the chunk's cases, made with
// its decoded steps: see MakeFusedRuns.)
[[gnu::always_inline]] inline CaseTaken CaseOfConstant(const PlainLane& lane, LaneStep* dup,
                                                       const Object& value) noexcept {
    FusedRuns& fused = *lane.fused;
    assert(dup->jump != 0 && dup->jump <= fused.cases.size());
    KnownCase& known = fused.cases[dup->jump - 1];
    if ((known.manager == nullptr || !StillKnown(lane, dup, known)) && !DescribeCase(lane, dup, known))
        return {};
    if (value.Manager() != known.manager)
        return {};
    bool equal = false;
    if (known.manager == &StringManager) {
        equal = ScriptDetail::SameText(&value, &fused.constants[known.constant]);
    } else {
        std::uint64_t held;
        std::memcpy(&held, value.Storage(), 8);
        equal = ((held ^ known.bits) & known.mask) == 0;
    }
    const std::uint32_t next = known.next[equal ? 1 : 0];
    return {next != 0 ? dup + next : nullptr, known.instructions};
}

// What KnownOperand keeps of the plain scalar `constant` that the binary
// operator after the OP_CONST `read` takes at once.
[[gnu::noinline]] void KnowOperand(const PlainLane& lane, const LaneStep& read, const Object& constant,
                                   KnownOperand& known) noexcept {
    KnownOperand found;
    found.manager = constant.Manager();
    found.common = CommonType(&constant, &constant);
    WaysOn(lane, &read + read.length + 4, &read, found.next);
    known = found;
}

// The loop's steps go on to each other through computed jumps, for which
// GCC's manual advises turning its global common subexpression elimination
// off: without it (and without the hoisting of code that goes with it), the
// programs the loop runs take 0.5-2% fewer instructions.
// The loop begins on a cache line of its own: where its steps lie within
// the lines then depends on its own code alone, not on the code before it.
#if defined(__GNUC__) && !defined(__clang__)
#define QV_PLAIN_STEPS_OPTIONS gnu::optimize("no-gcse", "no-code-hoisting"),
#else
#define QV_PLAIN_STEPS_OPTIONS
#endif
[[ QV_PLAIN_STEPS_OPTIONS gnu::noinline, gnu::aligned(64) ]] void RunPlainSteps(PlainLane& lane) noexcept {
    static const void* const kPlainCode[] = {
        &&leave,        &&pop,         &&popN,       &&jump,       &&loop,      &&jumpFalse, &&getLocal,
        &&constant,     &&setLocal,    &&binary,     &&localField, &&subscript, &&thisField, &&literal,
        &&stepInPlace,  &&negate,      &&dup,        &&run,        &&loopFirst, &&loopTrace, &&upvalue,
        &&toText,       &&property,    &&setUpvalue, &&localCopy,  &&convert,   &&call,      &&boundCopy,
        &&giveBack,     &&newInstance, &&self,       &&concat,     &&push,      &&emptyList, &&forIn,
        &&superMethod,  &&caseEqual,   &&thisStore,  &&traceHead,  &&add,       &&sub,       &&mul,
        &&divide,       &&modulo,      &&less,       &&equal,      &&greater,   &&notEqual,  &&lessEqual,
        &&greaterEqual, &&localTest,   &&latchFirst, &&latch};
    static_assert(sizeof(kPlainCode) / sizeof(kPlainCode[0]) == kPlainLatch + 1);
    LaneStep* step = lane.step;
    Object* top = lane.top;
    // (A call or a return changes the frame.)
    Object* base = lane.base;
    std::int64_t budget = lane.budget;
    // A field step's property instruction and what it did there.
    LaneStep* property = nullptr;
    PlainField field = kFieldNone;
    // The end of the slots that may be written without widening the mark.
    Object* writable = lane.values + *lane.reach;
    // Whether `slots` more slots from the top may be written.
    auto reach = [&](std::size_t slots) __attribute__((always_inline)) {
        if (top + slots <= writable) [[likely]]
            return true;
        Object* widened = WidenPlain(lane, static_cast<std::size_t>(top - lane.values) + slots);
        if (widened == nullptr)
            return false;
        writable = widened;
        return true;
    };
    // The local a read of the step's slot pushes a reference to (the slot,
    // or the value a plain reference there stands for), the slot above the
    // top made ready for it; null, with nothing changed, where it is left.
    auto readLocal = [&]() __attribute__((always_inline))->Object* {
        Object* slot = base + step->operand;
        if (slot >= top || !reach(1))
            return nullptr;
        const bool referenced = IsReference(slot);
        if (referenced && slot->TypeEntry() != nullptr)
            return nullptr;
        if (!Overwritable(top)) [[unlikely]]
            ReleasePlain(*top);
        return referenced ? Follow(slot) : slot;
    };
    // The type a conversion step `converted` that follows len() turns its
    // DINT count into (an integer or real type), once the step knows its
    // hint; 0 where no such conversion follows.
    auto CountConversion = [&](const LaneStep* converted) __attribute__((always_inline))->std::uint8_t {
        if (converted >= lane.end || converted->plain != kPlainConvert || converted->op != OP_CONVERT)
            return 0;
        const NativeHint* conversion = converted->hint;
        return conversion != nullptr && conversion->kind == kHintConvert &&
                       conversion->from == static_cast<std::uint8_t>(TypeId::DINT) && conversion->to >= 2 &&
                       conversion->to <= static_cast<std::uint8_t>(TypeId::LREAL)
                   ? conversion->to
                   : 0;
    };
    // A comparison's truth (CommonTruth) taken by the test right after it,
    // where the way it takes drops the BOOL at once (the test's and the
    // drop's steps as the loop would run them): the step after the drop;
    // null where the BOOL is to be put and the test run.
    auto testedAndDropped = [&](const LaneStep* test, bool truth) __attribute__((always_inline))->LaneStep* {
        return TestedAndDropped(lane, test, truth);
    };
    // A field of `this` read or stored (`store`) on the lane's general ways,
    // for thisField and thisStore: the field SeenField found (`seen`), or
    // one it did not (null).
    auto thisFieldStep = [&](Object * seen, bool store) __attribute__((always_inline))->PlainField {
        const bool popped = (step->after & kAfterPropertyPop) != 0;
        const PlainField done = seen != nullptr ? FieldStep(lane.Chunk(), *property, *seen, store, popped, top)
                                                : ThisField(lane.Chunk(), *lane.fused, *property,
                                                            static_cast<std::size_t>(property - lane.steps),
                                                            step->extra, store, popped, *lane.receiver, top);
        return done == kFieldContainer ? PlainContainerField(lane, *property, *lane.receiver, top) : done;
    };
#define QV_PLAIN_NEXT goto* kPlainCode[step->plain]
// The step after a plain scalar field of the property instruction
// `property` read (`stored` false) or stored (its value dropped where
// `dropped`, which is read only then), as fieldDone goes on after them.
#define QV_PLAIN_SCALAR_FIELD_DONE(stored, dropped) \
    do {                                            \
        if (!(stored)) {                            \
            ++top;                                  \
            budget -= 2;                            \
            step = property + 3;                    \
            QV_PLAIN_NEXT;                          \
        }                                           \
        const bool droppedNow = (dropped);          \
        budget -= droppedNow ? 3 : 2;               \
        top -= droppedNow ? 1 : 0;                  \
        step = property + (droppedNow ? 4 : 3);     \
        QV_PLAIN_NEXT;                              \
    } while (false)
// The step after an assignment whose value is on top: an assignment
// statement drops its value at once.
#define QV_PLAIN_ASSIGNED                     \
    do {                                      \
        if ((step->after & kAfterPop) != 0) { \
            --top;                            \
            --budget;                         \
            step += step->length + 1;         \
            QV_PLAIN_NEXT;                    \
        }                                     \
        step += step->length;                 \
        QV_PLAIN_NEXT;                        \
    } while (false)
    QV_PLAIN_NEXT;
pop:
    if (top != lane.values)
        --top;
    --budget;
    step += step->length;
    QV_PLAIN_NEXT;
popN : {
    const std::size_t n = step->operand;
    top = n > static_cast<std::size_t>(top - lane.values) ? lane.values : top - n;
    --budget;
    step += step->length;
    QV_PLAIN_NEXT;
}
jump : {
    LaneStep* next = step + step->length;
    if (step->jump > static_cast<std::size_t>(lane.end - next))
        goto leave;
    step = next + step->jump;
    --budget;
    QV_PLAIN_NEXT;
}
loopFirst : {
    // A run this loop leads back to, that no chain of runs has led back to:
    // its trace is looked for now.
    LaneStep* next = step + step->length;
    if (step->jump <= static_cast<std::size_t>(next - lane.steps)) {
        const std::size_t head = static_cast<std::size_t>(next - step->jump - lane.steps);
        LookForTrace(lane, head, base, top);
        LoopTraceAt(lane, *step, head, base, top);
        // A LOOP without trace may lead to a loop's counter and test.
        if (step->plain == kPlainLoop) {
            step->plain = kPlainLatchFirst;
            step->extra = 0;
        }
    } else {
        step->plain = kPlainLoop;
    }
    goto loop;
}
latchFirst:
    // Looked at as a latch at a turn's end, a few times (the counter's and
    // the test's runs are found on the loop's first turns).
    if (NoteLatch(lane, *step)) {
        step->plain = kPlainLatch;
        goto latch;
    }
    if (++step->extra >= kMaxLatchLooks)
        step->plain = kPlainLoop;
    goto loop;
latch : {
    // The LOOP at a turn's end, the loop's counter stepped, the LOOP after
    // it and the loop's test, at once, as their steps run them (one by one
    // where an instruction limit would stop either LOOP). The counter's
    // step refused: the lane leaves at it; the test refused: its run goes
    // on as usual.
    const FusedRun& counter = lane.fused->runs[step->run];
    if (lane.limited && budget - static_cast<std::int64_t>(counter.instructions) - 2 <= 0)
        goto loop;
    LaneStep* const head = step + step->length - step->jump;
    if (!StepRunLocal(counter, base, top)) {
        --budget;
        step = head;
        goto leave;
    }
    budget -= counter.instructions + 2;
    LaneStep* const onward = head + counter.length;
    LaneStep* const test = onward + onward->length - onward->jump;
    const FusedRun& tested = lane.fused->runs[step->headTrace];
    step = test;
    if (tested.shape == kShapeLintTest)
        (void)LintTestRun(tested, base, top, step, lane.steps, budget);
    QV_PLAIN_NEXT;
}
loopTrace : {
    // The loop's turns run by its trace, from its head on.
    LaneStep* next = step + step->length;
    if ((lane.limited && budget - 1 <= 0) || step->jump > static_cast<std::size_t>(next - lane.steps))
        goto leave;
    --budget;
    const std::size_t head = static_cast<std::size_t>(next - step->jump - lane.steps);
    LoopTrace& trace = lane.fused->traces[step->extra];
    FusedChain chain = LaneChain(lane, base, top, head, budget);
    if (RunLoop(lane.Chunk(), trace, chain)) {
        writable = lane.values + *lane.reach;
        top = lane.values + chain.top;
        budget = chain.budget;
        step = lane.steps + chain.ip;
        QV_PLAIN_NEXT;
    }
    if (++trace.misses >= kMaxMisses)
        step->plain = kPlainLoop;
    step = lane.steps + head;
    QV_PLAIN_NEXT;
}
traceHead : {
    // The head of a loop whose trace runs its turns from here, as from the
    // end of a turn; the head's own step where the trace refuses or runs no
    // instruction (one that keeps refusing is entered here no more).
    const std::size_t head = static_cast<std::size_t>(step - lane.steps);
    LoopTrace& trace = lane.fused->traces[step->headTrace];
    FusedChain chain = LaneChain(lane, base, top, head, budget);
    if (RunLoop(lane.Chunk(), trace, chain) && (chain.ip != head || chain.budget != budget)) {
        writable = lane.values + *lane.reach;
        top = lane.values + chain.top;
        budget = chain.budget;
        step = lane.steps + chain.ip;
        QV_PLAIN_NEXT;
    }
    if (++trace.misses >= kMaxMisses)
        step->plain = step->headPlain;
    goto* kPlainCode[step->headPlain];
}
loop : {
    LaneStep* next = step + step->length;
    if ((lane.limited && budget - 1 <= 0) || step->jump > static_cast<std::size_t>(next - lane.steps))
        goto leave;
    step = next - step->jump;
    --budget;
    QV_PLAIN_NEXT;
}
jumpFalse : {
    if (top == lane.values)
        goto leave;
    const Object* tested = Follow(top - 1);
    if (tested->Manager() != kScalars.byType[static_cast<int>(TypeId::BOOL)])
        goto leave;
    LaneStep* next = step + step->length;
    const bool away = tested->Storage()[0] == 0;
    if (away) {
        if (step->jump > static_cast<std::size_t>(lane.end - next))
            goto leave;
        next += step->jump;
    }
    --budget;
    // Both ways of a condition begin by dropping it.
    if ((step->after & (away ? kAfterTestPopFalse : kAfterPop)) != 0) {
        --top;
        --budget;
        next += 1;
    }
    step = next;
    QV_PLAIN_NEXT;
}
localTest : {
    // A BOOL local tested at once (`while (more)`), where the way taken
    // begins by dropping it: the jump taken without the push and the pop, as
    // the lane's other code takes it; any other local read as getLocal reads
    // it (the test after it then runs).
    if (Object* const slot = base + step->operand; slot < top && (!IsReference(slot) || slot->TypeEntry() == nullptr)) {
        const Object* const local = Follow(slot);
        if (local->Manager() == kScalars.byType[static_cast<int>(TypeId::BOOL)]) {
            const bool away = local->Storage()[0] == 0;
            // (The test's five bytes after the read, and the POP.)
            const std::size_t on = step->length + 5 + (away ? step->jump : 0) + 1;
            if ((step->after & (away ? kAfterTestPopFalse : kAfterTestPopTrue)) != 0 &&
                on <= static_cast<std::size_t>(lane.end - step)) {
                budget -= 3;
                step += on;
                QV_PLAIN_NEXT;
            }
        }
    }
    goto getLocal;
}
getLocal : {
    Object* local = readLocal();
    if (local == nullptr)
        goto leave;
    PutReference(*top, local);
    ++top;
    --budget;
    step += step->length;
    QV_PLAIN_NEXT;
}
constant : {
    const std::uint16_t index = step->operand;
    // A constant a binary operator takes at once has been looked at, as a
    // plain scalar, where its place holds its manager (KnownOperand).
    KnownOperand* const known = (step->after & kAfterBinary) != 0 ? &lane.fused->operands[step->jump - 1] : nullptr;
    if (known == nullptr || known->manager == nullptr) {
        if (index >= lane.fused->constantCount)
            goto leave;
        const Object* constant = &lane.fused->constants[index];
        if (IsPlainScalar(constant)) [[likely]] {
            if (known != nullptr)
                KnowOperand(lane, *step, *constant, *known);
            goto plainConstant;
        }
        if (!ShortText(constant) || !reach(1))
            goto leave;
        // A text that a comparison consumes at once is read where it lies,
        // as the comparison reads its copy.
        if ((step->after & kAfterBinary) != 0 && top >= base + 1 && reach(2) &&
            OtherBinary(lane.Chunk(), step[step->length], Follow(top - 1), constant, top[-1])) {
            budget -= 2;
            step += step->length + 4;
            QV_PLAIN_NEXT;
        }
        // (A short STRING left there owns nothing: its bytes are written
        // over, its type entry kept where it is the constant's.)
        if (!Overwritable(top) && !ShortText(top))
            ReleasePlain(*top);
        PutShortText(*top, *constant);
        ++top;
        --budget;
        step += step->length;
        QV_PLAIN_NEXT;
    }
plainConstant:
    const Object* const constant = &lane.fused->constants[index];
    if (!reach(1))
        goto leave;
    // A constant that a binary operator consumes at once is never pushed
    // (nor is the slot above the top made ready for it).
    if (known != nullptr && top >= base + 1 && reach(2)) {
        const std::uint8_t op = static_cast<std::uint8_t>(step->extra);
        const Object* left = Follow(top - 1);
        // (CommonType of the two, told by the left one's manager.)
        const std::uint8_t common = left->Manager() == known->manager ? known->common : 0;
        // A comparison tested and dropped at once: its BOOL is never put.
        if (const LaneStep* test = step + step->length + 4;
            common != 0 && IsComparison(op) && test->plain == kPlainJumpFalse) {
            if (const std::uint32_t next = known->next[CommonTruth(op, common, left, constant) ? 1 : 0]; next != 0) {
                --top;
                budget -= 4;
                step += next;
                QV_PLAIN_NEXT;
            }
        }
        // Operands of a common type computed in line, as the operator's
        // step computes them.
        if (common != 0 ? CommonBinary<true>(op, common, left, constant, top[-1])
                        : ExecuteBinary<true>(op, left, constant, top[-1])) {
            budget -= 2;
            step += step->length + 4;
            QV_PLAIN_NEXT;
        }
    }
    if (!Overwritable(top)) [[unlikely]]
        ReleasePlain(*top);
    PutCopy(*top, *constant);
    ++top;
    --budget;
    step += step->length;
    QV_PLAIN_NEXT;
}
setLocal : {
    Object* slot = base + step->operand;
    if (slot >= top || top == lane.values)
        goto leave;
    Object* from = Follow(top - 1);
    Object* to = Follow(slot);
    // A local assigned to itself changes nothing where it has no text
    // limit; a limited one is left to the lane's other code.
    if (slot == top - 1 || from == to) {
        if (lane.Chunk().GetLocalStringLimit(step->operand) >= 0)
            goto leave;
        --budget;
        step += step->length;
        QV_PLAIN_NEXT;
    }
    if (IsReference(to))
        goto leave;
    if (!IsPlainScalar(from)) {
        // A value the stack holds itself, dropped by the statement at
        // once, moved into the local rather than copied, or a short text
        // copied; any other assignment is left to the lane's other code.
        if ((step->after & kAfterPop) == 0 || !GivenToLocal(lane.Chunk(), step->operand, *to, top[-1]))
            goto leave;
        --top;
        budget -= 2;
        step += step->length + 1;
        QV_PLAIN_NEXT;
    }
    // A scalar over a value that owns nothing; any other assignment is
    // left to the lane's other code.
    if (!OverwritableBeside(to, from))
        goto leave;
    PutCopy(*to, *from);
    --budget;
    QV_PLAIN_ASSIGNED;
}
localField : {
    Object* local = readLocal();
    if (local == nullptr)
        goto leave;
    property = step + step->length;
    const bool store = (step->after & kAfterSetProperty) != 0;
    if (local->Manager() == &StructManager) {
        // A struct's member (a struct is no instance, nor has methods): a
        // reference to it read, or a plain scalar stored, in line.
        Object* member = StructMemberAt(lane.Chunk(), *lane.fused, static_cast<std::size_t>(property - lane.steps),
                                        property->operand, *local);
        if (member == nullptr || IsReference(member)) {
            field = kFieldNone;
        } else if (!store) {
            PutReference(*top, member);
            field = kFieldRead;
        } else {
            field = top >= base + 1 ? StoreStructMember(*property, *member, *Follow(top - 1)) : kFieldNone;
        }
    } else if (Object* seen = SeenField(*lane.fused, lane.steps, *property, *local);
               seen != nullptr && (!store || top >= base + 1)) {
        const bool popped = (property->after & kAfterPop) != 0;
        if (PlainScalarField<true>(*seen, store, top))
            QV_PLAIN_SCALAR_FIELD_DONE(store, popped);
        // A list the field holds (its element read or written at once).
        if (!store && seen->Manager() == &ListManager && LoadPointer(seen) != nullptr) {
            field = PlainListField(lane, *property, *seen, *local, top);
            goto fieldDone;
        }
        // Null or an instance read or stored (over null or an instance
        // another owner keeps).
        if (!store ? PlainHeldFieldRead<true>(*seen, *property, top) : PlainHeldFieldStore(*seen, top))
            QV_PLAIN_SCALAR_FIELD_DONE(store, popped);
        field = FieldStep(lane.Chunk(), *property, *seen, store, popped, top);
    } else if (InstanceObject* instance = nullptr;
               const ClassMethod* method =
                   !store ? SeenWaitingMethod(*lane.fused, static_cast<std::size_t>(property - lane.steps),
                                              SiteOf(*lane.fused, lane.steps, *property), *local, instance)
                          : nullptr) {
        // A method called at once: it waits for the call, a copy of the
        // instance in the callee's slot.
        PlainMethodNotes::Wait(*lane.interpreter, static_cast<std::size_t>(top - lane.values), *instance, *method);
        LaneAssign(*top, *local);
        field = kFieldRead;
        goto fieldDone;
    } else {
        field = LocalField(lane.Chunk(), *lane.fused, static_cast<std::size_t>(property - lane.steps), *property, store,
                           local, top, base);
    }
    if (field == kFieldContainer)
        field = PlainContainerField(lane, *property, *local, top);
    if (field != kFieldNone)
        goto fieldDone;
    // A method called at once, of a class not seen there yet: a site that
    // keeps meeting new classes is left to the lane's other code.
    if (!store && PlainMethodRead(lane, *property, *local, false, top)) {
        if (++step->refusals >= kMaxPlainRefusals)
            step->plain = kPlainLeave;
        field = kFieldRead;
        goto fieldDone;
    }
    // The local's read alone.
    PutReference(*top, local);
    ++top;
    --budget;
    step = property;
    QV_PLAIN_NEXT;
}
localCopy : {
    // A local converted or copied (an argument's bound copy) at once, as
    // the lane's other code does it: a plain scalar of the conversion's
    // source type, or of any type for a copy, put where the reference
    // would go; any other value is left to that code.
    Object* local = readLocal();
    if (local == nullptr || !reach(2))
        goto leave;
    LaneStep* const after = step + step->length;
    const bool copy = after->hint != nullptr && after->hint->kind == kHintCopy;
    if (copy && IsPlainScalar(local)) {
        PutCopy(*top, *local);
    } else if (copy && local->Manager() == &InstanceValueManager && local->TypeEntry() == nullptr &&
               Overwritable(top) && top->TypeEntry() == nullptr) {
        // An instance's bound copy (the usual argument but a number): one
        // more owner, as PlainLocalCopy makes it.
        PutSharedCopy<InstanceObject>(*top, *local);
    } else if (LentLocalStruct(lane, after, base, top, *local)) {
        // A struct local lent to a call of code that only reads it: its
        // reference, as the lane's other code leaves it (else its copy, by
        // PlainLocalCopy below).
    } else if (after->hint != nullptr && after->hint->kind == kHintLength) {
        // len() of a local (`i < len(xs)`): the count at once, and in the
        // type of a conversion of it that follows (an index of another
        // integer type, a real) as that conversion makes it.
        LaneStep* const converted = after + 4;
        if (const std::uint8_t type = CountConversion(converted); type != 0) {
            if (!ListLengthInLine(*local, *top, type) && !PlainLength(*local, *top, type))
                goto leave;
            ++top;
            budget -= 3;
            step = converted + converted->length;
            QV_PLAIN_NEXT;
        }
        if (!ListLengthInLine(*local, *top, static_cast<std::uint8_t>(TypeId::DINT)) && !PlainLength(*local, *top))
            goto leave;
    } else if (!PlainLocalCopy(lane.Chunk(), *after, step->extra, *local, *top))
        goto leave;
    ++top;
    budget -= 2;
    step = after + 4;
    QV_PLAIN_NEXT;
}
convert : {
    // A plain scalar converted (or negated) where it lies, as the lane's
    // other code converts it (a value of the target type too gives its value
    // without type entry); anything else is left to that code.
    if (top < base + 1 || !reach(1))
        goto leave;
    // A value of the conversion's type that the stack holds itself (the
    // result of a call or an operator, about to be stored) is its own
    // conversion, as PlainConverted finds once the hint is known.
    if (const NativeHint* hint = step->hint; hint != nullptr && step->op == OP_CONVERT && hint->kind == kHintConvert) {
        // A conversion of a known source type (a count, a number of another
        // type) in line, as PlainConverted makes it.
        const Object* source = Follow(top - 1);
        if (ScalarType(source) != hint->from)
            goto leave;
        ConvertScalar(source, hint->from, hint->to, top[-1]);
    } else if (hint == nullptr || step->op != OP_CONVERT || !OwnConversion(*hint, top[-1])) {
        if (!PlainConverted(lane.Chunk(), *step, top[-1], lane.interpreter))
            goto leave;
    }
    --budget;
    step += step->length;
    QV_PLAIN_NEXT;
}
upvalue : {
    // The captured variable read, or with the two steps after it an
    // element read (its copy at the top) or stored (the value left at the
    // top).
    std::uint8_t done = (step->after & kAfterElement) != 0 ? PlainUpvalueElement(lane, *step, top) : kUpvalueRefused;
    if (done == kUpvalueRefused && reach(1))
        done = PlainReadCaptured(lane, *step, *top);
    if (done == kUpvalueRefused)
        goto leave;
    const bool one = done == kUpvalueRead;
    top += done != kUpvalueElementStored ? 1 : 0;
    budget -= one ? 1 : 3;
    step += one ? step->length : 7;
    QV_PLAIN_NEXT;
}
setUpvalue : {
    if (top == base || !PlainWriteUpvalue(lane, *step, *Follow(top - 1)))
        goto leave;
    --budget;
    QV_PLAIN_ASSIGNED;
}
subscript : {
    // A read whose copy serves (known once the general way has asked) or
    // a store, of a packed list's or an owned vector's element, on the
    // short way first.
    const bool store = step->op == OP_SETIDX;
    if (step->extra == (store ? 0 : kCopyServes) && top >= base + (store ? 3 : 2)) {
        if (PlainElement(top, store)) {
            top -= store ? 2 : 1;
            --budget;
            step += step->length;
            QV_PLAIN_NEXT;
        }
        // Another container or element: the short way is not tried here
        // again.
        step->extra |= kShortWayRefused;
    }
    // An element step noted on its read, done at once.
    if ((step->extra & kElementStepNoted) != 0 && top >= base + 2 && StepElementAt(top, step->operand)) {
        top -= (step->operand & kElementStepDropped) != 0 ? 2 : 1;
        budget -= step->count;
        step += step->jump;
        QV_PLAIN_NEXT;
    }
    // The top is handed over as a position (its address taken would keep
    // it out of a register).
    std::size_t at = static_cast<std::size_t>(top - lane.values);
    const std::size_t next = static_cast<std::size_t>(step - lane.steps) + step->length;
    if (!FastSubscript(lane.values, at, static_cast<std::size_t>(base - lane.values), store, lane.Chunk(), next,
                       !store && step[step->length].extra == 1))
        goto leave;
    if (!store && step->extra == 0)
        step->extra = CopyServesNote(lane.Chunk(), next);
    top = lane.values + at;
    --budget;
    step += step->length;
    QV_PLAIN_NEXT;
}
thisField : {
    // A field of `this` read (`this` is one byte long: see DecodeLaneSteps).
    property = step + 1;
    if (!reach(1))
        goto leave;
    LaneFieldSite& site = SiteOf(*lane.fused, lane.steps, *property);
    if (InstanceObject* instance = nullptr;
        const ClassMethod* method = SeenWaitingMethod(*lane.fused, static_cast<std::size_t>(property - lane.steps),
                                                      site, *lane.receiver, instance)) {
        // A method called at once: it waits for the call, the callee's
        // slot referring to the frame's receiver.
        PlainMethodNotes::Wait(*lane.interpreter, static_cast<std::size_t>(top - lane.values), *instance, *method);
        if (!Overwritable(top)) [[unlikely]]
            ReleasePlain(*top);
        PutReference(*top, lane.receiver);
        field = kFieldRead;
        goto fieldDone;
    }
    Object* const seen = SeenField(site, *lane.receiver);
    if (seen != nullptr) {
        // A field of a class seen there: a plain scalar in line.
        if (PlainScalarField(*seen, false, top))
            QV_PLAIN_SCALAR_FIELD_DONE(false, false);
        // A list the field holds (its element read or written at once).
        if (seen->Manager() == &ListManager && LoadPointer(seen) != nullptr) {
            field = PlainListField(lane, *property, *seen, *lane.receiver, top);
            goto fieldDone;
        }
        // Null or an instance read.
        if (PlainHeldFieldRead(*seen, *property, top))
            QV_PLAIN_SCALAR_FIELD_DONE(false, false);
        // A STRING the field holds itself, read through the reference to it.
        if (seen->Manager() == &StringManager) {
            field = PlainTextField(lane, *property, *seen, *lane.receiver, top);
            goto fieldDone;
        }
    }
    field = thisFieldStep(seen, false);
    if (field != kFieldNone)
        goto fieldDone;
    // A method called at once, of a class not seen there yet: a site that
    // keeps meeting new classes is left to the lane's other code.
    if (PlainMethodRead(lane, *property, *lane.receiver, true, top)) {
        if (++step->refusals >= kMaxPlainRefusals)
            step->plain = kPlainLeave;
        field = kFieldRead;
        goto fieldDone;
    }
    // A field read otherwise (a container, a text, a method read as a
    // value): the step is left to the lane's other code from now on.
    step->plain = kPlainLeave;
    goto leave;
}
thisStore : {
    // A field of `this` stored (`this.x = v`), as thisField reads one.
    property = step + 1;
    if (top <= base)
        goto leave;
    // (Whether the value is dropped is read where it is needed: kept from
    // the start, it would take a register.)
    Object* const seen = SeenField(*lane.fused, lane.steps, *property, *lane.receiver);
    if (seen != nullptr && PlainScalarField(*seen, true, top))
        QV_PLAIN_SCALAR_FIELD_DONE(true, (step->after & kAfterPropertyPop) != 0);
    field = thisFieldStep(seen, true);
    if (field != kFieldNone)
        goto fieldDone;
    // A store otherwise: the step is left to the lane's other code from now
    // on.
    step->plain = kPlainLeave;
    goto leave;
}
fieldDone:
    // A field read or stored by the two steps from `step` to `property`.
    switch (field) {
        case kFieldRead:
            ++top;
            budget -= 2;
            step = property + 3;
            QV_PLAIN_NEXT;
        case kFieldStored:
            budget -= 2;
            step = property + 3;
            QV_PLAIN_NEXT;
        case kFieldTested:
            // The field's read, the null literal and the comparison.
            ++top;
            budget -= 4;
            step = property + 3 + 1 + 4;
            QV_PLAIN_NEXT;
        case kFieldElement:
            // The position's read (three bytes) and the subscript.
            ++top;
            budget -= 4;
            step = property + 3 + 3 + 1;
            QV_PLAIN_NEXT;
        case kFieldElementStored:
            budget -= 4;
            step = property + 3 + 3 + 1;
            QV_PLAIN_NEXT;
        case kFieldLength:
            // The call of len() (four bytes).
            ++top;
            budget -= 3;
            step = property + 3 + 4;
            QV_PLAIN_NEXT;
        case kFieldTextUnit:
            // `this`, its property instruction and the subscript.
            ++top;
            budget -= 5;
            step = property + 3 + 1 + 3 + 1;
            QV_PLAIN_NEXT;
        default:
            --top;
            budget -= 3;
            step = property + 4;
            QV_PLAIN_NEXT;
    }
literal:
    if ((step->after & kAfterNullTest) != 0 && top >= base + 1) {
        // A value tested against null: compared where it is, the null
        // never pushed.
        const Object* tested = Follow(top - 1);
        if (NullOrInstance(*tested)) {
            if (const int test = NullTestAt(lane.Chunk(), *step)) {
                // Tested and dropped at once, the value referred to (or
                // null): the BOOL is never put.
                if (const LaneStep* after = step + step->length + 4;
                    after->plain == kPlainJumpFalse && (tested != top - 1 || tested->Manager() == &EmptyManager)) {
                    if (LaneStep* next = testedAndDropped(after, NullTestResult(test, *tested).bytes[0] != 0)) {
                        --top;
                        budget -= 4;
                        step = next;
                        QV_PLAIN_NEXT;
                    }
                }
                PutScalarBytes(top[-1], kLaneBool, NullTestResult(test, *tested));
                budget -= 2;
                step += step->length + 4;
                QV_PLAIN_NEXT;
            }
        }
    }
    // Null given back at once (a body's end): returned without its push
    // where the return is the usual one, pushed otherwise.
    if ((step->after & kAfterReturn) != 0 && step[1].plain == kPlainReturn &&
        FrameChanges::QuickReturn<true>(lane, top)) {
        --budget;
        goto returned;
    }
    if (!reach(1))
        goto leave;
    if (!Overwritable(top)) [[unlikely]]
        ReleasePlain(*top);
    if (step->op == OP_NULL) {
        DropTypeEntry(*top);
        std::memset(top->Storage(), 0, 16);
        top->SetManager(&EmptyManager);
    } else {
        PutScalar(*top, kLaneBool, BitsOf<std::uint8_t>(step->op == OP_TRUE ? 1 : 0));
    }
    ++top;
    --budget;
    step += step->length;
    QV_PLAIN_NEXT;
stepInPlace : {
    // A numeric scalar stepped where it is; the post forms whose value is
    // used are left to the lane's other code.
    const NativeHint* hint = HintAt(lane.Chunk(), *step, step->operand);
    if (hint == nullptr || step->count != 1 || top == lane.values || !reach(1) ||
        (hint->kind != kHintIncrement && hint->kind != kHintDecrement))
        goto leave;
    Object* target = Follow(top - 1);
    const std::uint8_t type = ScalarType(target);
    const bool popped = (step->after & kAfterPop) != 0;
    if (type < 2 || (!popped && (step->op == OP_POSTINC || step->op == OP_POSTDEC)))
        goto leave;
    StepInPlace(target, type, hint->kind == kHintIncrement);
    --budget;
    if (popped) {
        --top;
        --budget;
        step += step->length + 1;
        QV_PLAIN_NEXT;
    }
    step += step->length;
    QV_PLAIN_NEXT;
}
negate : {
    // The negation of a BOOL.
    const NativeHint* hint = HintAt(lane.Chunk(), *step, step->operand);
    if (hint == nullptr || hint->kind != kHintNot || step->count != 1 || top < base + 1 || !reach(1))
        goto leave;
    const Object* source = Follow(top - 1);
    if (ScalarType(source) != kLaneBool)
        goto leave;
    PutScalarBytes(top[-1], kLaneBool, BitsOf<std::uint8_t>(Read<std::uint8_t>(source) ^ 1u));
    --budget;
    step += step->length;
    QV_PLAIN_NEXT;
}
toText : {
    // The text form of a text the stack holds itself is that text; an
    // integer's or BOOL's (or a reference to one) is built where it lies,
    // as the general step's own code does; anything else is left to that
    // code.
    if (top < base + 1)
        goto leave;
    // The last part of a join pending onto a variable, joined at once.
    if (PlainJoins::Pending(lane) && step[step->length].op == OP_STRCAT) {
        if (Object* joined = PlainJoins::AppendLastNumber(lane, step, top)) {
            top = joined;
            budget -= 2;
            step += step->length + 3;
            QV_PLAIN_NEXT;
        }
    }
    if (!PlainTextForm(top[-1], *step) && !PlainJoins::TextFormOfHeld(lane, step, top) && !PlainRealText(top[-1]))
        goto leave;
    --budget;
    step += step->length;
    QV_PLAIN_NEXT;
}
concat : {
    // STRINGs the stack holds or refers to joined as the lane's other code
    // joins them; a join pending onto a variable as the general step's
    // code does it; anything else is left to that code.
    const std::size_t n = step->operand;
    if (n == 0 || top < base + n)
        goto leave;
    if (!PlainJoins::Pending(lane)) {
        if (!JoinTexts(top - n, n))
            goto leave;
        top -= n - 1;
    } else {
        Object* joined = PlainJoins::JoinPending(lane, step, top);
        if (joined == nullptr)
            goto leave;
        top = joined;
    }
    --budget;
    step += step->length;
    QV_PLAIN_NEXT;
}
property : {
    // A plain scalar (null or an instance too, read) in a field of the
    // instance the top holds or refers to, of a class the instruction has
    // seen: read in the instance's place, or the value below stored into it
    // and the instance dropped.
    const bool store = step->op == OP_SETPROP;
    if (top < base + (store ? 2 : 1))
        goto leave;
    Object* const held = top - 1;
    // (A read the instruction has found called at once is looked up as a
    // method only: a field's plain scalar, all a field read takes here, is
    // no callee.)
    LaneFieldSite& site = SiteOf(*lane.fused, lane.steps, *step);
    Object* const seen = !store && site.called == 1 ? nullptr : SeenField(site, *Follow(held));
    if (seen == nullptr) {
        // A method of the instance the top holds itself (`(new C).init(v)`),
        // called at once: noted as waiting for that call, the instance left
        // where it is, as the general step leaves it.
        if (!store && held->Manager() == &InstanceValueManager && held->TypeEntry() == nullptr) {
            InstanceObject* instance = LaneInstance(*held);
            const ClassMethod* method = instance != nullptr
                                            ? LaneWaitingMethod(lane.Chunk(), *lane.fused,
                                                                static_cast<std::size_t>(step - lane.steps), *instance)
                                            : nullptr;
            if (method != nullptr) {
                PlainMethodNotes::Wait(*lane.interpreter, static_cast<std::size_t>(held - lane.values), *instance,
                                       *method);
                --budget;
                step += step->length;
                QV_PLAIN_NEXT;
            }
        }
        // A member of a struct the top refers to: a reference to it there,
        // or the value below stored into it (and the reference dropped).
        if (!store && IsReference(held) && held->TypeEntry() == nullptr &&
            PlainStructMemberOver(lane.Chunk(), *lane.fused, static_cast<std::size_t>(step - lane.steps), *step,
                                  *held)) {
            --budget;
            step += step->length;
            QV_PLAIN_NEXT;
        }
        if (!store && held->Manager() == &StructManager &&
            PlainStructMemberTaken(lane.Chunk(), *lane.fused, static_cast<std::size_t>(step - lane.steps), *step,
                                   *held)) {
            --budget;
            step += step->length;
            QV_PLAIN_NEXT;
        }
        if (store && IsReference(held) && held->TypeEntry() == nullptr) {
            Object* member = StructMemberAt(lane.Chunk(), *lane.fused, static_cast<std::size_t>(step - lane.steps),
                                            step->operand, *Follow(held));
            const PlainField stored = member != nullptr && !IsReference(member)
                                          ? StoreStructMember(*step, *member, *Follow(top - 2))
                                          : kFieldNone;
            if (stored != kFieldNone) {
                --top;
                --budget;
                LaneStep* next = step + step->length;
                if (stored == kFieldStoredPopped) {
                    --top;
                    --budget;
                    next += 1;
                }
                step = next;
                QV_PLAIN_NEXT;
            }
        }
        goto leave;
    }
    if (store) {
        const Object* value = Follow(top - 2);
        if (!IsPlainScalar(value) || !OverwritableBeside(seen, value))
            goto leave;
        PutCopy(*seen, *value);
        --top;
        --budget;
        LaneStep* next = step + step->length;
        // An assignment statement drops its value at once.
        if ((step->after & kAfterPop) != 0) {
            --top;
            --budget;
            next += 1;
        }
        step = next;
        QV_PLAIN_NEXT;
    }
    if (!IsPlainScalar(seen)) {
        // Null or an instance (`this.task.link`): its copy in the place of
        // the instance the top holds itself, taken before that is let go.
        if (!NullOrInstance(*seen) || IsReference(held) || held->TypeEntry() != nullptr)
            goto leave;
        CopyOverHeld(*held, *seen);
        --budget;
        step += step->length;
        QV_PLAIN_NEXT;
    }
    if (IsReference(held)) {
        PutCopy(*held, *seen);
    } else {
        // The field's copy is taken before the instance is let go.
        Object copy;
        PutCopy(copy, *seen);
        DropHeld(*held);
        PutCopy(*held, copy);
    }
    --budget;
    step += step->length;
    QV_PLAIN_NEXT;
}
caseEqual : {
    // Two plain scalars of one type, or two STRINGs, compared as OP_CMPEQ
    // compares any two values (Object equality: the scalars' bytes, the
    // texts' characters), as a switch compares its value with a case's;
    // where the test that follows drops the BOOL at once, it is never put.
    // Any other pair is left to the lane's other code.
    if (top < base + 2)
        goto leave;
    Object* const leftSlot = top - 2;
    const Object* left = Follow(leftSlot);
    const Object* right = Follow(top - 1);
    if (right->Manager() != left->Manager() || !Overwritable(leftSlot))
        goto leave;
    bool equal = false;
    if (const std::uint8_t type = ScalarType(left); type != 0) {
        equal = std::memcmp(left->Storage(), right->Storage(), kElementSizes[type]) == 0;
    } else if (left->Manager() == &StringManager) {
        equal = ScriptDetail::SameText(left, right);
    } else {
        goto leave;
    }
    if (const LaneStep* test = step + step->length; test->plain == kPlainJumpFalse) {
        if (LaneStep* next = testedAndDropped(test, equal)) {
            top -= 2;
            budget -= 3;
            step = next;
            QV_PLAIN_NEXT;
        }
    }
    Bits16 truth;
    truth.bytes[0] = equal ? 1 : 0;
    PutScalarOverOperand(*leftSlot, static_cast<std::uint8_t>(TypeId::BOOL), truth);
    --top;
    --budget;
    step += step->length;
    QV_PLAIN_NEXT;
}
dup : {
    if (top == lane.values || !reach(1))
        goto leave;
    Object* held = top - 1;
    const bool referenced = IsReference(held);
    if (referenced && held->TypeEntry() != nullptr)
        goto leave;
    // A switch's case of a constant, at once.
    if ((step->after & kAfterCase) != 0 && top > base) {
        if (const CaseTaken taken = CaseOfConstant(lane, step, *Follow(held)); taken.next != nullptr) {
            budget -= taken.instructions;
            step = taken.next;
            QV_PLAIN_NEXT;
        }
    }
    if (!Overwritable(top)) [[unlikely]]
        ReleasePlain(*top);
    PutReference(*top, referenced ? Follow(held) : held);
    ++top;
    --budget;
    step += step->length;
    QV_PLAIN_NEXT;
}
binary : {
    if (top < base + 2 || !reach(1))
        goto leave;
    const Object* left = Follow(top - 2);
    const Object* right = Follow(top - 1);
    if (const std::uint8_t common = CommonType(left, right); common != 0) {
        // A comparison tested and dropped at once: its BOOL is never put.
        if (const LaneStep* test = step + step->length; IsComparison(step->op) && test->plain == kPlainJumpFalse) {
            if (LaneStep* next = testedAndDropped(test, CommonTruth(step->op, common, left, right))) {
                top -= 2;
                budget -= 3;
                step = next;
                QV_PLAIN_NEXT;
            }
        }
        if (!CommonBinary<true>(step->op, common, left, right, top[-2]) &&
            !OtherBinary(lane.Chunk(), *step, left, right, top[-2]))
            goto leave;
    } else {
        // A DINT and a LINT compared in LINT and tested at once (a count
        // against a number): its BOOL is never put either.
        if (std::int64_t a, b; (step->after & kAfterPromoting) != 0 && IsComparison(step->op) &&
                               step[step->length].plain == kPlainJumpFalse && WidenedIntegers(left, right, a, b)) {
            if (LaneStep* next = testedAndDropped(step + step->length, TruthOf(step->op, a, b))) {
                top -= 2;
                budget -= 3;
                step = next;
                QV_PLAIN_NEXT;
            }
        }
        if (!((step->after & kAfterPromoting) != 0 && MixedIntegerBinary(step->op, left, right, top[-2])) &&
            !ExecuteBinary<true>(step->op, left, right, top[-2]) &&
            !OtherBinary(lane.Chunk(), *step, left, right, top[-2]))
            goto leave;
    }
    --top;
    --budget;
    step += step->length;
    QV_PLAIN_NEXT;
}
// The binary operator `opcode` of two operands of the common type T
// (`type`), `left` and `right`, as binary computes them (CommonTruth,
// CommonBinary) with the type known: a comparison tested and dropped at
// once, or the result put in place of the first; a refused divisor is
// left to binary.
#define QV_PLAIN_COMMON_BINARY(opcode, T, type)                                                                   \
    do {                                                                                                          \
        if (IsComparison(opcode) && step[4].plain == kPlainJumpFalse) {                                           \
            if (LaneStep* next = testedAndDropped(step + 4, TruthOf<T>(opcode, Read<T>(left), Read<T>(right)))) { \
                top -= 2;                                                                                         \
                budget -= 3;                                                                                      \
                step = next;                                                                                      \
                QV_PLAIN_NEXT;                                                                                    \
            }                                                                                                     \
        }                                                                                                         \
        if (!BinaryValuesInto<T, true>(opcode, Read<T>(left), Read<T>(right), top[-2],                            \
                                       static_cast<std::uint8_t>(TypeId::type)))                                  \
            goto binary;                                                                                          \
        --top;                                                                                                    \
        --budget;                                                                                                 \
        step += 4;                                                                                                \
        QV_PLAIN_NEXT;                                                                                            \
    } while (false)
// A binary operator of its own code: two LINT, LREAL or DINT operands
// in line, any others on binary's ways.
#define QV_PLAIN_BINARY_OF(opcode)                                           \
    do {                                                                     \
        if (top < base + 2)                                                  \
            goto leave;                                                      \
        const Object* left = Follow(top - 2);                                \
        const Object* right = Follow(top - 1);                               \
        const StorageManager manager = left->Manager();                      \
        if (manager == right->Manager()) {                                   \
            if (manager == kScalars.byType[static_cast<int>(TypeId::LINT)])  \
                QV_PLAIN_COMMON_BINARY(opcode, std::int64_t, LINT);          \
            if (manager == kScalars.byType[static_cast<int>(TypeId::LREAL)]) \
                QV_PLAIN_COMMON_BINARY(opcode, double, LREAL);               \
            if (manager == kScalars.byType[static_cast<int>(TypeId::DINT)])  \
                QV_PLAIN_COMMON_BINARY(opcode, std::int32_t, DINT);          \
        }                                                                    \
        goto binary;                                                         \
    } while (false)
add:
    QV_PLAIN_BINARY_OF(OP_ADD);
sub:
    QV_PLAIN_BINARY_OF(OP_SUB);
mul:
    QV_PLAIN_BINARY_OF(OP_MUL);
divide:
    QV_PLAIN_BINARY_OF(OP_DIV);
modulo:
    QV_PLAIN_BINARY_OF(OP_MOD);
less:
    QV_PLAIN_BINARY_OF(OP_LESS);
equal:
    QV_PLAIN_BINARY_OF(OP_EQUAL);
greater:
    QV_PLAIN_BINARY_OF(OP_GREATER);
notEqual:
    QV_PLAIN_BINARY_OF(OP_NOTEQUAL);
lessEqual:
    QV_PLAIN_BINARY_OF(OP_LESSEQUAL);
greaterEqual:
    QV_PLAIN_BINARY_OF(OP_GREATEREQUAL);
#undef QV_PLAIN_BINARY_OF
#undef QV_PLAIN_COMMON_BINARY
run : {
    // A run of register steps, as the lane's chain of runs executes it; the
    // head of a loop with a trace runs the trace's whole turns (headTrace).
    // (The step's index names a run its chunk keeps: one that refuses too
    // often takes the step out of the loop.)
    const FusedRun& fusedRun = lane.fused->runs[step->run];
    // A compact run of LINT operands with the tests it needs alone (no
    // run with a trace has a shape), then any compact run, one operator on
    // two operands, without its steps.
    if (fusedRun.shape == kShapeLintTest) {
        if (LintTestRun(fusedRun, base, top, step, lane.steps, budget))
            QV_PLAIN_NEXT;
    } else if (fusedRun.shape == kShapeLintSum) {
        if ((fusedRun.end != kEndPush || reach(1)) && LintSumRun(fusedRun, base, top, step, budget))
            QV_PLAIN_NEXT;
    }
    if (fusedRun.trace >= 0) [[unlikely]]
        goto headTrace;
    if (fusedRun.compact != kNoCompact) {
        if ((fusedRun.end != kEndPush || reach(1)) && CompactRun(fusedRun, base, top, step, lane.steps, budget))
            QV_PLAIN_NEXT;
    } else if (fusedRun.end == kEndStep) {
        // A local stepped (`i++`), which writes nothing on the stack.
        if (!StepRunLocal(fusedRun, base, top))
            goto leave;
        budget -= fusedRun.instructions;
        step += fusedRun.length;
        QV_PLAIN_NEXT;
    }
    // (The stack's mark is raised only where the run may write past it.)
    if (!reach(fusedRun.depth + 1))
        goto leave;
    std::size_t runIp = static_cast<std::size_t>(step - lane.steps);
    if (!RunFusedSteps(fusedRun, base, lane.fused->code, lane.fused->size, top, runIp, budget))
        goto leave;
    step = lane.steps + runIp;
    QV_PLAIN_NEXT;
}
boundCopy : {
    if (top < base + 1 || !reach(1))
        goto leave;
    // A copy, once its hint is known, in line (PlainBoundCopy below).
    if (const NativeHint* hint = step->hint; hint != nullptr && hint->kind == kHintCopy) {
        const Object* source = Follow(top - 1);
        if (source == top - 1) {
            // A struct (an element copied out at once) or a function value
            // (a field's copy) the stack holds itself is its own bound copy.
            if (!IsPlainScalar(source) && !CopiedWhole(*source) && source->Manager() != &StructManager &&
                source->Manager() != &CallableManager && !ShortText(source))
                goto leave;
        } else if (IsPlainScalar(source)) {
            PutCopy(top[-1], *source);
        } else if (CopiedWhole(*source) && Overwritable(top - 1)) {
            LaneAssign(top[-1], *source);
        } else if (ShortText(source) && Overwritable(top - 1)) {
            // A short STRING read through a reference: its copy, type
            // entry included, as the native makes it.
            PutShortText(top[-1], *source);
        } else if (source->Manager() == &StructManager) {
            // A struct read through a reference (`var a = d[k]`, `var q =
            // p`, an argument `f(d[k])`): the copy, as the native makes it,
            // without the call; an argument of a call of code that only
            // reads it is lent, the reference left in its place, as the
            // lane's other code lends it.
            if (!LentStruct(lane, step, base, top) && !CopyStructElementOver(top[-1], *source))
                goto leave;
        } else {
            goto leave;
        }
    } else if (hint != nullptr && hint->kind == kHintLength) {
        // len() of a value read through a reference (a field, a captured
        // variable), its count in the type of a conversion that follows.
        LaneStep* const converted = step + step->length;
        if (const std::uint8_t type = CountConversion(converted); type != 0) {
            if (!PlainLength(top[-1], top[-1], type))
                goto leave;
            budget -= 2;
            step = converted + converted->length;
            QV_PLAIN_NEXT;
        }
        if (!PlainLength(top[-1], top[-1]))
            goto leave;
    } else if (!PlainBoundCopy(lane.Chunk(), *step, top[-1])) {
        goto leave;
    }
    --budget;
    step += step->length;
    QV_PLAIN_NEXT;
}
call:
    if (!FrameChanges::QuickMethodCall(lane, step, top) && !FrameChanges::PlainCall(lane, step, top))
        goto leave;
    step = lane.step;
    base = lane.base;
    --budget;
    QV_PLAIN_NEXT;
giveBack:
    if (!FrameChanges::QuickReturn(lane, top) && !FrameChanges::PlainReturn(lane, top))
        goto leave;
returned:
    // (The frame left: the lane goes on in the caller.)
    step = lane.step;
    top = lane.top;
    base = lane.base;
    --budget;
    QV_PLAIN_NEXT;
self : {
    // `this` alone: a copy of the receiver (an instance) pushed, as the
    // general step pushes it.
    if (LaneInstance(*lane.receiver) == nullptr || !reach(1))
        goto leave;
    if (!Overwritable(top)) [[unlikely]]
        ReleasePlain(*top);
    LaneAssign(*top, *lane.receiver);
    ++top;
    --budget;
    step += step->length;
    QV_PLAIN_NEXT;
}
superMethod : {
    // `super.name` called at once: the base class's method waits for the
    // call, a reference to the receiver in the callee's slot, as the
    // general step leaves them.
    InstanceObject* const instance = LaneInstance(*lane.receiver);
    if (instance == nullptr || PlainMethodNotes::Watched(*lane.interpreter) || !reach(1))
        goto leave;
    const ClassMethod* const method = PlainSuperMethod(
        lane.Chunk(), *lane.fused, static_cast<std::size_t>(step - lane.steps), step->operand, *instance);
    if (method == nullptr)
        goto leave;
    if (!Overwritable(top)) [[unlikely]]
        ReleasePlain(*top);
    PlainMethodNotes::Wait(*lane.interpreter, static_cast<std::size_t>(top - lane.values), *instance, *method);
    PutReference(*top, lane.receiver);
    ++top;
    --budget;
    step += step->length;
    QV_PLAIN_NEXT;
}
newInstance:
    // (A value that is no class, or one the allocations fail for, leaves:
    // the general step reports it.)
    if (top < base + 1 || !PlainInstances::New(*lane.interpreter, top[-1]))
        goto leave;
    --budget;
    step += step->length;
    QV_PLAIN_NEXT;
headTrace : {
    // The head of a loop with a trace (the loop of a function a call has
    // entered): its turns run by the trace, from the head on, as the chain
    // of runs runs them; where the trace refuses or runs no turn, the head
    // is left to that chain.
    const std::size_t at = static_cast<std::size_t>(step - lane.steps);
    FusedChain looped = LaneChain(lane, base, top, at, budget);
    if (HeadTrace(lane.Chunk(), *lane.fused, static_cast<std::size_t>(lane.fused->at[at]), looped)) {
        writable = lane.values + *lane.reach;
        top = lane.values + looped.top;
        budget = looped.budget;
        step = lane.steps + looped.ip;
        QV_PLAIN_NEXT;
    }
    goto leave;
}
push:
    // push() of a list and a value as a statement, as the lane's other code
    // does it; any other native of two arguments, or a push it refuses, is
    // left to that code (a step that keeps refusing from then on).
    if (!PlainPushStatement(lane, *step, base, top)) {
        if (++step->refusals >= kMaxPlainRefusals)
            step->plain = kPlainLeave;
        goto leave;
    }
    top -= 2;
    budget -= 2;
    step += step->length + 1;
    QV_PLAIN_NEXT;
emptyList:
    // (A constant that is no list leaves: the general step reports it.)
    if (!reach(1) || !PlainEmptyList(lane.Chunk(), *step, *top))
        goto leave;
    ++top;
    --budget;
    step += step->length;
    QV_PLAIN_NEXT;
forIn : {
    // A for-in loop's turn: the loop variable given the next element, or
    // the loop's end with the element left on the stack.
    LaneStep* const next = PlainForInTurn(lane, step, base, top);
    if (next == nullptr)
        goto leave;
    const bool ended = next != step + kForInTurn;
    top += ended ? 1 : 0;
    budget -= ended ? 3 : 5;
    step = next;
    QV_PLAIN_NEXT;
}
#undef QV_PLAIN_SCALAR_FIELD_DONE
#undef QV_PLAIN_ASSIGNED
#undef QV_PLAIN_NEXT
leave:
    lane.step = step;
    lane.top = top;
    lane.budget = budget;
}

// Only code that reads its parameters is lent the caller's values, and
// such code runs none of the program's code but a __str__ method entered
// by a text form, which may change them: the arguments lent are copied
// first. The call that entered the frame is the caller's instruction at
// its start; its step notes which arguments may have been lent, and a
// parameter that is only read still holds what the call put there.
void Interpreter::CopyLentArguments(const CallFrame& frame) {
    if (frameCount_ < 2 || frames_[frameCount_ - 1].get() != &frame || frame.Code() == nullptr)
        return;
    const auto* callee = static_cast<const FusedRuns*>(frame.Code()->fusedRuns.get());
    const CallFrame& caller = *frames_[frameCount_ - 2];
    const auto* runs =
        caller.Code() != nullptr ? static_cast<const FusedRuns*>(caller.Code()->fusedRuns.get()) : nullptr;
    if (callee == nullptr || !callee->parametersKnown || callee->lentParameters == 0 || runs == nullptr ||
        caller.start >= runs->steps.size())
        return;
    const LaneStep& call = runs->steps[caller.start];
    if (call.op != OP_CALL || call.extra == 0)
        return;
    const std::uint64_t lent = callee->lentParameters & call.extra;
    for (std::size_t position = 0; position < 16; ++position) {
        const std::size_t slot = frame.slots + 1 + position;
        if ((lent >> position & 1u) == 0 || slot >= top_ || !IsReference(&values_[slot]))
            continue;
        Object copy;
        Object::Assign(copy, *Follow(&values_[slot]));
        values_[slot] = std::move(copy);
    }
}

bool Interpreter::RunFast(std::uint32_t baseFrame, bool& first, Result& result, bool& finished, Object& returned) {
    CallFrame* frame = frames_[frameCount_ - 1].get();
    ByteCode* chunkPointer = frame->Code().get();
    const std::uint8_t* code = chunkPointer->code.data();
    std::size_t size = chunkPointer->code.size();
    Object* const values = values_.data();
    std::size_t base = frame->slots;
    FusedRuns* fused = FusedRunsOf(*chunkPointer);
    // The decoded steps of the chunk, one per code offset, held apart from
    // `fused` so that reaching a step takes one load.
    LaneStep* steps = fused->steps.data();
    BodyPlan* plan = fused->bodyState == 0 ? &fused->body : nullptr;
    // The state of the loop of plain steps: what it reads of the frame set
    // when the frame is entered, the step, top and budget at each start.
    static_assert(std::tuple_size_v<decltype(pinnedInstances_)> == PlainLane::kPinRing);
    PlainLane lane{steps,
                   values,
                   values + base,
                   0,
                   steps,
                   steps + size,
                   values,
                   &reach_,
                   values_.size(),
                   fused,
                   &frame->receiver,
                   instructionLimit_ != 0,
                   &frames_,
                   &frameCount_,
                   pinnedInstances_.data(),
                   &nextPin_,
                   this,
                   baseFrame,
                   false};
    // Continues in another frame (a call or a return).
    auto enter = [&](CallFrame * now) __attribute__((always_inline)) {
        frame = now;
        chunkPointer = frame->Code().get();
        base = frame->slots;
        fused = FusedRunsOf(*chunkPointer);
        // (The runs hold the chunk's code and constants as they are: see
        // FusedRunsOf.)
        code = fused->code;
        size = fused->size;
        steps = fused->steps.data();
        plan = fused->bodyState == 0 ? &fused->body : nullptr;
        FrameChanges::Take(lane, *frame, *fused);
    };
    std::size_t ip = frame->ip;
    std::size_t top = top_;
    // Every executed instruction but the first of a run counts: the first
    // is paid for in advance.
    std::int64_t budget = budget_ + (first ? 1 : 0);
    bool progressed = false;
    // A push onto the slot above the top: its stale content is released
    // first when it owns anything, as moving the pushed value there would.
    auto pushable = [&]() __attribute__((always_inline)) {
        if (!Reach(top + 1))
            return false;
        if (!Overwritable(&values[top]))
            ReleaseInPlace(values[top]);
        return true;
    };
    // Goes on in the frame a call has entered, at its first step.
    auto entered = [&]() __attribute__((always_inline)) {
        progressed = true;
        enter(frames_[frameCount_ - 1].get());
        ip = 0;
    };
    // The method read off the instance that the slot holds, or is about
    // to hold, noted as waiting for the call that takes it at once.
    auto waitFor = [&](std::size_t slot, InstanceObject & instance, const ClassMethod& method)
        __attribute__((always_inline)) {
        DropPendingMethods(slot);
        waitingMethods_.push_back(WaitingMethod{slot, &instance, &method});
    };
    // The body's plan of a closure just entered, made at its first call
    // with the types of these arguments.
    auto lookForPlan = [&](std::size_t slots) __attribute__((always_inline)) {
        if (fused->bodyState == kNotLooked) {
            fused->bodyState = kNone;
            if (chunkPointer->function && TranslateBody(*chunkPointer, values + slots, top - slots, fused->body)) {
                fused->bodyState = 0;
                plan = &fused->body;
                plan->plainBefore.assign(fused->steps.size(), 0);
                for (std::size_t offset = 0; offset < plan->at.size() && offset < fused->steps.size(); ++offset) {
                    fused->steps[offset].planned = plan->at[offset] >= 0;
                    plan->plainBefore[offset] = fused->steps[offset].plain;
                    if (fused->steps[offset].planned)
                        fused->steps[offset].plain = kPlainLeave;
                }
            } else {
                fused->body = BodyPlan{};
            }
        }
    };
    // A call of the function itself through the same captured variables
    // (`held`, whose callee the plan's calls all read), the callee and its
    // arguments in `slots`, evaluated in registers where it can be (the
    // calls it stands for would fit on the stack; it writes none of its
    // slots, so the mark of written slots stays), the instructions counted
    // from `counted` on. Where evaluations keep being dropped, so is the
    // plan: the loop of plain steps takes the body from then on.
    auto evaluated = [&](const Object* held, const ClosureRecord& closure, PureValue* slots, std::size_t used,
                         std::int64_t counted, PureValue& returned) {
        const std::vector<std::shared_ptr<UpvalueObject>>& captured = frame->Captured();
        bool pure = closure.function.get() == chunkPointer && SameUpvalues(captured, closure.upvalues) &&
                    top + (frames_.size() - frameCount_ + 1) * plan->slotsPerCall < values_.size();
        for (const BodyStep& other : plan->steps) {
            if ((other.code == kBodyCallOne || other.code == kBodyCallee) &&
                (other.upvalue >= captured.size() || captured[other.upvalue] == nullptr ||
                 captured[other.upvalue]->GetLocation() != held))
                pure = false;
        }
        const std::vector<std::uint8_t>& declared = chunkPointer->parameterTypes;
        for (std::size_t argument = 1; pure && argument < used; ++argument) {
            if (argument <= declared.size() && declared[argument - 1] != 0 &&
                declared[argument - 1] != slots[argument].type)
                pure = false;
        }
        PureCall call{plan, code, &declared, counted,
                      std::min<std::size_t>(frames_.size() - frameCount_ - 1, kMaxPureDepth)};
        if (pure && EvaluatePure(call, slots, used, returned)) {
            budget = call.budget;
            return true;
        }
        if (++plan->pureMisses >= kMaxMisses) {
            DropBodyPlan(*fused);
            plan = nullptr;
        }
        return false;
    };
    // The call of a closure whose checks have passed.
    auto enterClosure = [&](std::size_t slots, std::uint8_t count, const ClosureRecord& closure, std::size_t next)
        __attribute__((always_inline)) {
        FrameChanges::Enter(*this, *frame, values, ip, next, slots, count, closure.function, closure.upvalues, nullptr,
                            false);
        entered();
        lookForPlan(slots);
    };
    // CALL of a script callee with `count` arguments, one per parameter:
    // the callee's frame set up and entered (ip 0); false, with nothing
    // changed, for every other call, which takes the general step.
    auto call = [&](std::uint8_t count, std::size_t next) __attribute__((always_inline)) {
        const FrameChanges::Called called =
            FrameChanges::Call<false>(*this, *frame, values, base, top, count, ip, next);
        if (called == FrameChanges::kNotCalled)
            return false;
        entered();
        if (called == FrameChanges::kCalledClosure)
            lookForPlan(top - count - 1);
        return true;
    };
    // RETURN to a script caller, entered again; false, with nothing
    // changed, for every other, which takes the general step.
    auto giveBack = [&]() __attribute__((always_inline)) {
        if (!FrameChanges::Leave<false>(*this, *frame, values, base, top, baseFrame))
            return false;
        progressed = true;
        enter(frames_[frameCount_ - 1].get());
        ip = frame->ip;
        return true;
    };
    // Releases the stale value of a slot above the top that a push will
    // overwrite, as moving the pushed value there would.
    auto releaseStale = [&](std::size_t slot) __attribute__((always_inline)) {
        if (!Overwritable(&values[slot]))
            ReleaseInPlace(values[slot]);
    };
    // The instruction at `ip` run by the general step's own code for it
    // (`run`) without leaving the lane: the state is handed over and taken
    // back as around the general step at the end (the instruction counted,
    // the frame past it); false where the run stops here (a failure, which
    // `result` holds, or a debugger set meanwhile).
    auto general = [&](std::int64_t counted, std::size_t next, auto&& run) __attribute__((always_inline)) {
        frame->start = ip;
        frame->ip = next;
        top_ = top;
        budget_ = counted;
        first = false;
        result = run();
        if (!result.IsOk() || debugger_ != nullptr || frameCount_ == 0)
            return false;
        top = top_;
        progressed = true;
        return true;
    };
    // A plan step whose checks refused: the instruction there runs the
    // usual way before the plan is looked at again.
    bool planBlocked = false;
    // The code of each opcode below, by opcode.
    static const void* const kLaneCode[] = {&&laneCall,
                                            &&laneConvert,
                                            &&laneOther,
                                            &&laneOther,
                                            &&laneProperty,
                                            &&laneProperty,
                                            &&laneLocalOrConstant,
                                            &&laneSetLocal,
                                            &&laneOther,
                                            &&laneOther,
                                            &&laneOther,
                                            &&laneOther,
                                            &&laneOther,
                                            &&laneOther,
                                            &&laneLocalOrConstant,
                                            &&laneLiteral,
                                            &&laneLiteral,
                                            &&laneLiteral,
                                            &&laneLiteralOf,
                                            &&laneLiteralOf,
                                            &&laneLiteralOf,
                                            &&laneLiteralOf,
                                            &&laneLiteralOf,
                                            &&laneLoop,
                                            &&laneJump,
                                            &&laneJumpFalse,
                                            &&laneOther,
                                            &&lanePop,
                                            &&lanePopN,
                                            &&laneReturn,
                                            &&laneOther,
                                            &&laneOther,
                                            &&laneOther,
                                            &&laneOther,
                                            &&laneOther,
                                            &&laneNot,
                                            &&laneNative,
                                            &&laneNative,
                                            &&laneConvert,
                                            &&laneNative,
                                            &&laneStep,
                                            &&laneStep,
                                            &&laneStep,
                                            &&laneStep,
                                            &&laneSubscript,
                                            &&laneSubscript,
                                            &&laneDup,
                                            &&laneOther,
                                            &&laneBinary,
                                            &&laneBinary,
                                            &&laneBinary,
                                            &&laneBinary,
                                            &&laneBinary,
                                            &&laneOther,
                                            &&laneOther,
                                            &&laneBinary,
                                            &&laneBinary,
                                            &&laneBinary,
                                            &&laneBinary,
                                            &&laneBinary,
                                            &&laneBinary,
                                            &&laneBinary,
                                            &&laneBinary,
                                            &&laneBinary,
                                            &&laneBinary,
                                            &&laneBinary,
                                            &&laneIteratorStart,
                                            &&laneIterNext,
                                            &&laneToText,
                                            &&laneConcat,
                                            &&laneOther,
                                            &&laneOther,
                                            &&laneClosure,
                                            &&laneGetUpvalue,
                                            &&laneOther,
                                            &&laneOther,
                                            &&laneOther,
                                            &&laneNew,
                                            &&laneOther,
                                            &&laneOther,
                                            &&laneOther,
                                            &&laneThis,
                                            &&laneOther,
                                            &&laneOther,
                                            &&laneOther,
                                            &&laneOther,
                                            &&laneOther,
                                            &&laneOther,
                                            &&laneOther,
                                            &&laneLeave};
    static_assert(sizeof(kLaneCode) / sizeof(kLaneCode[0]) == kLaneLeave + 1);

resume:
    for (;;) {
        if (ip >= size)
            break;
        // A plain step followed by another (a lone one runs below, without
        // the hand-over).
        if (steps[ip].plain != kPlainLeave &&
            (steps[ip].plain == kPlainRun || steps[ip + steps[ip].length].plain != kPlainLeave)) {
            lane.step = steps + ip;
            lane.top = values + top;
            lane.budget = budget;
            RunPlainSteps(lane);
            // A call or a return there went on in another frame.
            if (lane.switched) {
                lane.switched = false;
                enter(frames_[frameCount_ - 1].get());
            }
            // The step it left at refused (or is not plain).
            LaneStep& refused = *lane.step;
            if (refused.plain != kPlainLeave && ++refused.refusals >= kMaxPlainRefusals)
                refused.plain = kPlainLeave;
            if (lane.budget != budget) {
                ip = static_cast<std::size_t>(lane.step - steps);
                top = static_cast<std::size_t>(lane.top - values);
                budget = lane.budget;
                progressed = true;
                planBlocked = false;
                if (ip >= size)
                    break;
            }
        }
        LaneStep& decoded = steps[ip];
        if (decoded.planned && plan != nullptr && !planBlocked) {
            // The steps of function bodies' plans, from call to return
            // through every function that has one.
            std::int32_t index = plan->at[ip];
            for (;;) {
                const BodyStep& step = plan->steps[static_cast<std::size_t>(index)];
                bool done = true;
                switch (step.code) {
                    case kBodyLocalConstant: {
                        // What RunFused does with these steps.
                        const FusedRun& run = step.run;
                        const Object* local =
                            Reach(top + run.depth + 1) ? LocalConstantSource(step, values, base, top) : nullptr;
                        if (local == nullptr) {
                            done = false;
                            break;
                        }
                        std::uint64_t value;
                        std::memcpy(&value, local->Storage(), 8);
                        value = LocalConstantValue(step, value);
                        Bits16 result;
                        std::memcpy(result.bytes, &value, 8);
                        budget -= run.instructions;
                        if (run.end == kEndPush) {
                            PutScalarBytes(values[top], run.type, result);
                            ++top;
                            ip += run.length;
                            break;
                        }
                        const int way = value != 0 ? 1 : 0;
                        ip = step.ways[way];
                        if (step.pops[way]) {
                            --budget;
                            ++ip;
                        } else {
                            PutScalarBytes(values[top], static_cast<std::uint8_t>(TypeId::BOOL), result);
                            ++top;
                        }
                        break;
                    }
                    case kBodyCallOne: {
                        // Every check of the three instructions first:
                        // where one refuses, nothing has changed.
                        const FusedRun& run = step.run;
                        const std::uint16_t upvalue = step.upvalue;
                        if (upvalue >= frame->Captured().size() || frame->Captured()[upvalue] == nullptr ||
                            !Reach(top + run.depth + 2) || frameCount_ >= frames_.size()) {
                            done = false;
                            break;
                        }
                        const Object* held = frame->Captured()[upvalue]->GetLocation();
                        const ClosureRecord* closure = ClosureOf(*held);
                        const ByteCode* body = closure != nullptr ? closure->function.get() : nullptr;
                        const Object* local = LocalConstantSource(step, values, base, top);
                        if (body == nullptr || body->code.empty() || body->parameterCount != 1 || local == nullptr ||
                            (!body->parameterTypes.empty() && body->parameterTypes[0] != 0 &&
                             body->parameterTypes[0] != run.type)) {
                            done = false;
                            break;
                        }
                        // Stale values where the two go are released, as a
                        // push releases them.
                        releaseStale(top);
                        releaseStale(top + 1);
                        // The call reads the function through the reference.
                        PutReference(values[top], held);
                        std::uint64_t value;
                        std::memcpy(&value, local->Storage(), 8);
                        value = LocalConstantValue(step, value);
                        Bits16 result;
                        std::memcpy(result.bytes, &value, 8);
                        PutScalarBytes(values[top + 1], run.type, result);
                        PureValue slots[kPureSlots];
                        slots[0] = PureValue{0, 0};
                        slots[1] = PureValue{value, run.type};
                        PureValue returned;
                        if (evaluated(held, *closure, slots, 2,
                                      budget - 2 - static_cast<std::int64_t>(run.instructions), returned)) {
                            std::memcpy(result.bytes, &returned.raw, 8);
                            PutScalarBytes(values[top], returned.type, result);
                            ++top;
                            ip += 3 + run.length + step.length;
                            break;
                        }
                        top += 2;
                        budget -= 2 + run.instructions;
                        ip += 3 + run.length;
                        enterClosure(top - 2, 1, *closure, ip + step.length);
                        break;
                    }
                    case kBodyConstant: {
                        const Object* constant = step.operand < chunkPointer->constants.size()
                                                     ? &chunkPointer->constants[step.operand]
                                                     : nullptr;
                        if (constant == nullptr || !IsPlainScalar(constant) || !pushable()) {
                            done = false;
                            break;
                        }
                        PutCopy(values[top], *constant);
                        ++top;
                        --budget;
                        ip += step.length;
                        break;
                    }
                    case kBodyCopyLocal: {
                        const std::size_t slot = base + step.operand;
                        if (slot >= top || !pushable() || !Reach(top + 2) ||
                            (IsReference(&values[slot]) && values[slot].TypeEntry())) {
                            done = false;
                            break;
                        }
                        const Object* local = Follow(&values[slot]);
                        if (!IsPlainScalar(local)) {
                            done = false;
                            break;
                        }
                        PutCopy(values[top], *local);
                        ++top;
                        budget -= 2;
                        ip += step.length;
                        break;
                    }
                    case kBodyConvert: {
                        // What the fast lane does with OP_CONVERT and OP_CALLVAR.
                        if (top < base + 1 || !Reach(top + 1)) {
                            done = false;
                            break;
                        }
                        Object& slot = values[top - 1];
                        const Object* source = Follow(&slot);
                        const std::uint8_t type = ScalarType(source);
                        if (step.widen && type == step.type) {
                            ConvertScalar(source, step.type, step.op, slot);
                        } else if (!step.widen && type != 0) {
                            if (source != &slot)
                                PutCopy(slot, *source);
                        } else {
                            done = false;
                            break;
                        }
                        --budget;
                        ip += step.length;
                        break;
                    }
                    case kBodyGetLocal: {
                        const std::size_t slot = base + step.operand;
                        if (slot >= top || !pushable() || (IsReference(&values[slot]) && values[slot].TypeEntry())) {
                            done = false;
                            break;
                        }
                        PutReference(values[top], Follow(&values[slot]));
                        ++top;
                        --budget;
                        ip += step.length;
                        break;
                    }
                    case kBodyCallee: {
                        const std::uint16_t upvalue = step.upvalue;
                        if (upvalue >= frame->Captured().size() || frame->Captured()[upvalue] == nullptr ||
                            !Reach(top + 1)) {
                            done = false;
                            break;
                        }
                        const Object* held = frame->Captured()[upvalue]->GetLocation();
                        if (ClosureOf(*held) == nullptr) {
                            done = false;
                            break;
                        }
                        releaseStale(top);
                        // The call reads the function through the reference.
                        PutReference(values[top], held);
                        ++top;
                        --budget;
                        ip += step.length;
                        break;
                    }
                    case kBodyCall: {
                        const std::size_t count = step.operand;
                        if (top < base + count + 1) {
                            done = false;
                            break;
                        }
                        // The callee read through a reference (kBodyCallee)
                        // or a copy of it, its arguments plain scalars of 8
                        // bytes.
                        const Object* held = Follow(&values[top - count - 1]);
                        if (const ClosureRecord* closure = ClosureOf(*held)) {
                            PureValue slots[kPureSlots];
                            bool plain = count + 1 < kPureSlots;
                            for (std::size_t argument = 0; plain && argument < count; ++argument) {
                                Object& slot = values[top - count + argument];
                                plain = slot.TypeEntry() == nullptr && PureValueOf(*Follow(&slot), slots[argument + 1]);
                            }
                            slots[0] = PureValue{0, 0};
                            PureValue returned;
                            if (plain && evaluated(held, *closure, slots, count + 1, budget - 1, returned)) {
                                Object& callee = values[top - count - 1];
                                if (!Overwritable(&callee))
                                    ReleaseInPlace(callee);
                                Bits16 result;
                                std::memcpy(result.bytes, &returned.raw, 8);
                                PutScalarBytes(callee, returned.type, result);
                                top -= count;
                                ip += step.length;
                                break;
                            }
                        }
                        const std::int64_t counted = budget - 1;
                        if (!call(static_cast<std::uint8_t>(count), ip + step.length)) {
                            done = false;
                            break;
                        }
                        budget = counted;
                        break;
                    }
                    case kBodyBinary:
                        if (top < base + 2 || !Reach(top + 1) ||
                            !ExecuteCommonBinary(step.op, Follow(&values[top - 2]), Follow(&values[top - 1]),
                                                 values[top - 2])) {
                            done = false;
                            break;
                        }
                        --top;
                        --budget;
                        ip += step.length;
                        break;
                    case kBodyReturn: {
                        const std::int64_t counted = budget - 1;
                        if (!giveBack()) {
                            done = false;
                            break;
                        }
                        budget = counted;
                        break;
                    }
                    case kBodyJump: {
                        ip += step.length + steps[ip].jump;
                        --budget;
                        break;
                    }
                    case kBodyJumpFalse: {
                        // A BOOL alone: a value of another type is tested
                        // by the general step.
                        const Object* tested = top > base ? Follow(&values[top - 1]) : nullptr;
                        if (tested == nullptr || ScalarType(tested) != static_cast<std::uint8_t>(TypeId::BOOL) ||
                            tested->TypeEntry() != nullptr) {
                            done = false;
                            break;
                        }
                        ip = step.ways[*tested->Storage() != 0 ? 1 : 0];
                        --budget;
                        break;
                    }
                    default:
                        if (top > 0)
                            --top;
                        --budget;
                        ip += step.length;
                        break;
                }
                if (!done) {
                    planBlocked = true;
                    if (plan != nullptr && ++plan->misses >= kMaxMisses) {
                        DropBodyPlan(*fused);
                        plan = nullptr;
                    }
                    break;
                }
                progressed = true;
                if (plan == nullptr || ip >= size || (index = plan->at[ip]) < 0)
                    break;
            }
            continue;
        }
        const std::uint8_t op = decoded.op;
        // The instruction counted before it runs (given back below where
        // the lane leaves without running it): one variable, not two.
        --budget;
        std::int64_t& counted = budget;
        bool done = true;
        std::size_t next = ip + decoded.length;
        // Each opcode's code reached at once (a step without a length, or
        // with an opcode past the last, leaves).
        goto* kLaneCode[decoded.lane];
        switch (op) {
            case OP_POP:
            lanePop:
                if (top > 0)
                    --top;
                break;
            case OP_POPN:
            lanePopN : {
                const std::uint16_t n = decoded.operand;
                top = n > top ? 0 : top - n;
                break;
            }
            case OP_NULL:
            case OP_TRUE:
            case OP_FALSE:
            laneLiteral:
                if (!pushable()) {
                    done = false;
                    break;
                }
                if (op == OP_NULL) {
                    DropTypeEntry(values[top]);
                    std::memset(values[top].Storage(), 0, 16);
                    values[top].SetManager(&EmptyManager);
                } else {
                    PutScalar(values[top], static_cast<std::uint8_t>(TypeId::BOOL),
                              BitsOf<std::uint8_t>(op == OP_TRUE ? 1 : 0));
                }
                ++top;
                break;
            case OP_CONST:
            case OP_GETLOC:
            laneLocalOrConstant:
                // A run of instructions translated into register steps
                // may begin here.
                if (fused->at[ip] != kNone) {
                    FusedChain chain{values, base, top, reach_,     values_.size(),
                                     code,   size, ip,  budget + 1, instructionLimit_ != 0};
                    chain.frame = frame;
                    if (RunFusedChain(*chunkPointer, *fused, chain)) {
                        // The run begins here: the loop of plain steps runs
                        // it from now on, between the steps around it.
                        if (const std::int32_t index = fused->at[ip];
                            index >= 0 && index <= 0xFFFF && !decoded.planned && decoded.refusals < kMaxPlainRefusals) {
                            decoded.run = static_cast<std::uint16_t>(index);
                            decoded.plain = kPlainRun;
                        }
                        top = chain.top;
                        ip = chain.ip;
                        budget = chain.budget;
                        progressed = true;
                        planBlocked = false;
                        continue;
                    }
                }
                // No run begins here (that stays so): the loop of plain
                // steps takes the instruction from now on.
                if (fused->at[ip] == kNone && !decoded.planned && decoded.refusals < kMaxPlainRefusals) {
                    if (op == OP_CONST)
                        decoded.plain = kPlainConstant;
                    else if ((decoded.after & (kAfterGetProperty | kAfterSetProperty)) != 0)
                        decoded.plain = kPlainLocalField;
                    else if ((decoded.after & (kAfterConvert | kAfterTest)) == 0)
                        decoded.plain = kPlainGetLocal;
                    else if ((decoded.after & kAfterTest) != 0)
                        decoded.plain = kPlainLocalTest;
                    else if ((decoded.after & kAfterConvert) != 0 && (decoded.jump != 0 || ip == 0)) {
                        // Plain where the loop of plain steps may reach it
                        // (the instruction before it is plain; a property
                        // read, which before an argument mostly reads a
                        // method, where the loop runs it with the read of
                        // `this` or the local before it; the first of a
                        // function's body, which that loop's calls enter):
                        // looked at once.
                        if (ip == 0 ? chunkPointer->function
                                    : decoded.jump <= ip && PlainReaches(steps, ip - decoded.jump))
                            decoded.plain = kPlainLocalCopy;
                        decoded.jump = 0;
                    }
                }
                if (op == OP_GETLOC)
                    goto laneGetLocal;
                {
                    const std::uint16_t index = decoded.operand;
                    const Object* constant =
                        index < chunkPointer->constants.size() ? &chunkPointer->constants[index] : nullptr;
                    const bool text = constant != nullptr && !IsPlainScalar(constant);
                    if (constant == nullptr || (text && !ShortText(constant)) || !pushable()) {
                        done = false;
                        break;
                    }
                    if (text) [[unlikely]] {
                        // A text that a comparison consumes at once is
                        // read where it lies, as the comparison reads its
                        // copy.
                        if ((decoded.after & kAfterBinary) != 0 && top >= base + 1 && Reach(top + 2) &&
                            OtherBinary(*chunkPointer, steps[next], Follow(&values[top - 1]), constant,
                                        values[top - 1])) {
                            --counted;
                            next += 4;
                            break;
                        }
                        PutShortText(values[top], *constant);
                        ++top;
                        break;
                    }
                    // A constant that a binary operator consumes at once is
                    // never pushed: its copy would only be thrown away.
                    if ((decoded.after & kAfterBinary) != 0 && top >= base + 1 && Reach(top + 2) &&
                        ExecuteBinary(static_cast<std::uint8_t>(decoded.extra), Follow(&values[top - 1]), constant,
                                      values[top - 1])) {
                        --counted;
                        next += 4;
                        break;
                    }
                    PutCopy(values[top], *constant);
                    ++top;
                    break;
                }
            laneGetLocal : {
                const std::size_t slot = base + decoded.operand;
                if (slot >= top || !pushable() || (IsReference(&values[slot]) && values[slot].TypeEntry())) {
                    done = false;
                    break;
                }
                Object* local = IsReference(&values[slot]) ? Follow(&values[slot]) : &values[slot];
                // A field of an instance the local holds, read or written at
                // once, as one step: a read puts the field's copy where the
                // reference would go, a write stores the value below (and
                // an assignment statement drops it).
                if ((decoded.after & (kAfterGetProperty | kAfterSetProperty)) != 0) {
                    const bool store = (decoded.after & kAfterSetProperty) != 0;
                    InstanceObject* instance = LaneInstance(*local);
                    const std::int32_t at =
                        instance != nullptr && (!store || top >= base + 1)
                            ? LaneFieldSlot(*chunkPointer, *fused, next, steps[next].operand, *instance)
                            : -1;
                    Object* field = at >= 0 ? &instance->Fields()[static_cast<std::size_t>(at)] : nullptr;
                    if (field != nullptr && !store && LaneReadField(values[top], *field)) {
                        ++top;
                        --counted;
                        next += 3;
                        break;
                    }
                    if (field != nullptr && store && LaneStoreField(*field, *Follow(&values[top - 1]))) {
                        --counted;
                        if ((steps[next].after & kAfterPop) != 0) {
                            --top;
                            --counted;
                            next += 1;
                        }
                        next += 3;
                        break;
                    }
                }
                // A conversion or a bound copy of the local that follows
                // at once puts its result where the reference would go.
                const std::size_t after = next;
                if ((decoded.after & kAfterConvert) != 0 && Reach(top + 2)) {
                    const NativeHint* hint = HintAt(*chunkPointer, steps[after], decoded.extra);
                    const std::uint8_t type = ScalarType(local);
                    if (hint != nullptr && hint->kind == kHintConvert && type == hint->from) {
                        DropTypeEntry(values[top]);
                        ConvertScalar(local, hint->from, hint->to, values[top]);
                        ++top;
                        --counted;
                        next = after + 4;
                        break;
                    }
                    if (hint != nullptr && hint->kind == kHintCopy && type != 0) {
                        PutCopy(values[top], *local);
                        ++top;
                        --counted;
                        next = after + 4;
                        break;
                    }
                }
                // A BOOL local tested at once, where both ways begin by
                // dropping it: the jump taken without the push and the pop.
                if ((decoded.after & kAfterTest) != 0 && ScalarType(local) == kLaneBool) {
                    const bool away = local->Storage()[0] == 0;
                    const std::size_t target = after + 5 + (away ? decoded.jump : 0);
                    if ((decoded.after & (away ? kAfterTestPopFalse : kAfterTestPopTrue)) != 0) {
                        counted -= 2;
                        next = target + 1;
                        break;
                    }
                }
                PutReference(values[top], local);
                ++top;
                break;
            }
            case OP_DUP:
            laneDup : {
                if (top == 0 || !pushable() || (IsReference(&values[top - 1]) && values[top - 1].TypeEntry())) {
                    done = false;
                    break;
                }
                Object* held = &values[top - 1];
                PutReference(values[top], IsReference(held) ? Follow(held) : held);
                ++top;
                break;
            }
            case OP_SETLOC:
            laneSetLocal : {
                const std::size_t slot = base + decoded.operand;
                if (slot >= top || top == 0) {
                    done = false;
                    break;
                }
                Object* from = Follow(&values[top - 1]);
                Object* to = Follow(&values[slot]);
                // A local assigned to itself changes nothing where it has
                // no text limit; a limited one is cut to its limit by the
                // general step (it may hold a longer text read from the host).
                if (&values[slot] == &values[top - 1] || from == to) {
                    if (chunkPointer->GetLocalStringLimit(decoded.operand) >= 0)
                        done = false;
                    break;
                }
                if (IsReference(to)) {
                    done = false;
                    break;
                }
                // A scalar over a value that owns nothing: the text limit of
                // the slot has no effect on it. A value the stack holds
                // itself, dropped by the statement at once, is moved rather
                // than copied. Any other value is assigned as the general
                // step does, where the slot has no limit.
                const bool scalar = IsPlainScalar(from);
                if (scalar && Overwritable(to)) {
                    PutCopy(*to, *from);
                } else if (!scalar && from == &values[top - 1] && (decoded.after & kAfterPop) != 0 &&
                           GivenToLocal(*chunkPointer, decoded.operand, *to, *from)) {
                    --top;
                    --counted;
                    next += 1;
                    break;
                } else if (chunkPointer->GetLocalStringLimit(decoded.operand) < 0) {
                    (void)Object::AssignValue(values[slot], values[top - 1]);
                } else {
                    done = false;
                    break;
                }
                // An assignment statement drops its value at once.
                if ((decoded.after & kAfterPop) != 0) {
                    --top;
                    --counted;
                    next += 1;
                }
                break;
            }
            case OP_JUMP:
            laneJump:
                next += decoded.jump;
                break;
            case OP_LOOP:
            laneLoop : {
                const std::uint32_t distance = decoded.jump;
                if ((instructionLimit_ != 0 && counted <= 0) || distance > next) {
                    done = false;
                    break;
                }
                next -= distance;
                break;
            }
            case OP_JUMPFALSE:
            laneJumpFalse : {
                if (top == 0) {
                    done = false;
                    break;
                }
                const Object* tested = Follow(&values[top - 1]);
                if (tested->Manager() != kScalars.byType[static_cast<int>(TypeId::BOOL)]) {
                    done = false;
                    break;
                }
                const bool away = tested->Storage()[0] == 0;
                if (away)
                    next += decoded.jump;
                // Both ways of a condition begin by dropping it.
                if ((decoded.after & (away ? kAfterTestPopFalse : kAfterPop)) != 0) {
                    --top;
                    --counted;
                    next += 1;
                }
                break;
            }
            case OP_ADD:
            case OP_MUL:
            case OP_SUB:
            case OP_DIV:
            case OP_MOD:
            case OP_IOR:
            case OP_IXOR:
            case OP_IAND:
            case OP_LSHIFT:
            case OP_RSHIFT:
            case OP_LESS:
            case OP_EQUAL:
            case OP_GREATER:
            case OP_NOTEQUAL:
            case OP_LESSEQUAL:
            case OP_GREATEREQUAL:
            laneBinary:
                if (decoded.count != 2 || top < base + 2 || !Reach(top + 1)) {
                    done = false;
                    break;
                }
                if (!ExecuteCommonBinary(op, Follow(&values[top - 2]), Follow(&values[top - 1]), values[top - 2]) &&
                    !OtherBinary(*chunkPointer, decoded, Follow(&values[top - 2]), Follow(&values[top - 1]),
                                 values[top - 2])) {
                    done = false;
                    break;
                }
                --top;
                break;
            case OP_CALLVAR:
            case OP_CONVERT:
            laneConvert : {
                const NativeHint* hint = HintAt(*chunkPointer, decoded, decoded.operand);
                if (hint != nullptr && hint->kind == kHintPush) {
                    // Only as a statement: the call's value is dropped at
                    // once.
                    if (decoded.count != 2 || (decoded.after & kAfterPop) == 0 ||
                        !(PushStatementInPlace(values, top, base) || FastPushStatement(values, top, base)))
                        goto laneNative;
                    top -= 2;
                    --counted;
                    next += 1;
                    break;
                }
                if (hint != nullptr && hint->kind == kHintContains) {
                    if (decoded.count != 2 || top < base + 2 || !FastContains(values[top - 2], values[top - 1]))
                        goto laneNative;
                    --top;
                    break;
                }
                if (hint != nullptr && (hint->kind == kHintPop || hint->kind == kHintPopFront)) {
                    // The last (first) element taken off where the argument
                    // was, as pop() (pop_front()) gives it (PlainPop).
                    if (decoded.count != 1 || top < base + 1 || !PlainPop(values[top - 1], hint->kind == kHintPopFront))
                        goto laneNative;
                    break;
                }
                if (hint != nullptr && hint->kind == kHintLength && decoded.count == 1 && top >= base + 1) {
                    // The count as a DINT without type entry where the
                    // argument was, as len() gives it.
                    std::uint32_t length = 0;
                    if (!CollectionLength(values[top - 1], length))
                        goto laneNative;
                    PutScalar(values[top - 1], static_cast<std::uint8_t>(TypeId::DINT),
                              BitsOf<std::int32_t>(static_cast<std::int32_t>(length)));
                    break;
                }
                if (hint == nullptr || decoded.count != 1 || top < base + 1 || !Reach(top + 1))
                    goto laneNative;
                Object& slot = values[top - 1];
                const Object* source = Follow(&slot);
                const std::uint8_t type = ScalarType(source);
                if (hint->kind == kHintConvert && type == hint->from) {
                    ConvertScalar(source, hint->from, hint->to, slot);
                } else if (hint->kind == kHintDynamicConvert && type >= 2 && hint->to >= 2) {
                    // A value of the target type too: the conversion
                    // gives its value, without type entry.
                    ConvertScalar(source, type, hint->to, slot);
                } else if (hint->kind == kHintDynamicConvert && type != 0 && hint->to == kLaneBool) {
                    PutScalarBytes(slot, kLaneBool, BitsOf<std::uint8_t>(LaneTruth(source, type)));
                } else if (hint->kind == kHintCopy && type != 0) {
                    if (source != &slot)
                        PutCopy(slot, *source);
                } else if (hint->kind == kHintCopy && source == &slot && slot.Manager() == &StructManager) {
                    // A struct the stack holds itself (an element copied
                    // out at once) is its own bound copy.
                } else if (hint->kind == kHintCopy && CopiedWhole(*source)) {
                    // null, an instance, a bound method or a closure: the
                    // bound copy is a copy of the value.
                    if (source != &slot && Overwritable(&slot)) {
                        LaneAssign(slot, *source);
                    } else if (source != &slot) {
                        Object copy;
                        Object::Assign(copy, *source);
                        slot = std::move(copy);
                    }
                } else if (hint->kind == kHintCopy && ShortText(source) && (source == &slot || Overwritable(&slot))) {
                    // A short STRING: its copy, type entry included, as the
                    // native makes it (the stack's own is its own copy).
                    if (source != &slot)
                        PutShortText(slot, *source);
                } else if (hint->kind == kHintCopy && decoded.extra >= 2) {
                    goto laneLend;
                } else if (hint->kind == kHintCopy && source->Manager() == &ListManager && source != &slot) {
                    // A list (`var row = rows[k]`): its copy, as the native
                    // makes it, without the call.
                    if (!CopyListOver(slot, *source))
                        goto laneNative;
                } else if (hint->kind == kHintCopy && source->Manager() == &StructManager && source != &slot) {
                    // A struct read through a reference: its copy, as the
                    // native makes it, without the call.
                    if (!CopyStructElementOver(slot, *source))
                        goto laneNative;
                } else {
                    goto laneNative;
                }
                break;
            }
            laneLend:
                // The bound copy of an argument of a call of code that only
                // reads it: the reference to the caller's value stays in
                // its place.
                if (LentToCall(fused->steps, ip, values, base, top))
                    break;
                goto laneNative;
            case OP_NEG:
            case OP_INEG:
            case OP_PROMOTEINT:
            laneNative : {
                // Every other call of a native function (the conversions,
                // negations and built-ins called by name): as the general
                // step calls it, which also reports a missing function or
                // too few values.
                const std::uint16_t index = decoded.operand;
                const std::uint8_t count = decoded.count;
                const Object* callable =
                    index < chunkPointer->constants.size() ? &chunkPointer->constants[index] : nullptr;
                if (callable == nullptr || count > top - base) {
                    done = false;
                    break;
                }
                if (!general(counted, next, [&] { return CallNative(*callable, count, top - count); }))
                    return true;
                break;
            }
            case OP_PREINC:
            case OP_PREDEC:
            case OP_POSTINC:
            case OP_POSTDEC:
            laneStep : {
                const NativeHint* hint = HintAt(*chunkPointer, decoded, decoded.operand);
                if (hint == nullptr || decoded.count != 1 || top == 0 || !Reach(top + 1) ||
                    (hint->kind != kHintIncrement && hint->kind != kHintDecrement)) {
                    done = false;
                    break;
                }
                Object& slot = values[top - 1];
                Object* target = Follow(&slot);
                const std::uint8_t type = ScalarType(target);
                if (type < 2) {
                    done = false;
                    break;
                }
                const bool post = op == OP_POSTINC || op == OP_POSTDEC;
                const bool popped = (decoded.after & kAfterPop) != 0;
                // The value before the step replaces the top for the post
                // forms, type entry included; a statement drops it at once.
                if (post && !popped) {
                    if (!Overwritable(&slot)) {
                        done = false;
                        break;
                    }
                    const Object old(*target);
                    StepInPlace(target, type, hint->kind == kHintIncrement);
                    PutCopy(slot, old);
                    break;
                }
                StepInPlace(target, type, hint->kind == kHintIncrement);
                if (popped) {
                    --top;
                    --counted;
                    next += 1;
                }
                break;
            }
            case OP_NOT:
            laneNot : {
                // The negation of a BOOL.
                const NativeHint* hint = HintAt(*chunkPointer, decoded, decoded.operand);
                if (hint == nullptr || hint->kind != kHintNot || decoded.count != 1 || top < base + 1 ||
                    !Reach(top + 1))
                    goto laneNative;
                Object& slot = values[top - 1];
                const Object* source = Follow(&slot);
                if (ScalarType(source) != kLaneBool)
                    goto laneNative;
                PutScalarBytes(slot, kLaneBool, BitsOf<std::uint8_t>(Read<std::uint8_t>(source) ^ 1u));
                break;
            }
            case OP_ITERNEXT:
            laneIterNext : {
                // The next element of a for-in loop and whether there was
                // one, both pushed.
                const std::size_t slot = base + decoded.operand;
                ForInIterator* iterator = slot < top && Reach(top + 2) ? GetIterator(values[slot]) : nullptr;
                if (iterator == nullptr) {
                    done = false;
                    break;
                }
                Object element;
                const bool produced = ForInIterator::Next(*iterator, element);
                values[top] = std::move(element);
                ++top;
                releaseStale(top);
                PutScalarBytes(values[top], kLaneBool, BitsOf<std::uint8_t>(produced ? 1 : 0));
                ++top;
                break;
            }
            case OP_GETPROP:
            case OP_SETPROP:
            laneProperty : {
                // A field holding a plain scalar, null or an instance, of
                // an instance held on the stack or reached through a
                // reference there, read or written in place; everything
                // else takes the general step.
                const bool store = op == OP_SETPROP;
                if (top < base + (store ? 2u : 1u)) {
                    goto laneMissProperty;
                }
                Object& held = values[top - 1];
                InstanceObject* instance = LaneInstance(*Follow(&held));
                const std::int32_t at =
                    instance != nullptr ? LaneFieldSlot(*chunkPointer, *fused, ip, decoded.operand, *instance) : -1;
                if (at < 0 && !store && instance != nullptr && debugger_ == nullptr &&
                    (!IsReference(&held) || held.TypeEntry() == nullptr)) {
                    // A method called at once waits for its call, the
                    // instance itself in the callee's slot (a copy of a
                    // variable's: the arguments may assign the variable).
                    if (const ClassMethod* method = LaneWaitingMethod(*chunkPointer, *fused, ip, *instance)) {
                        waitFor(top - 1, *instance, *method);
                        if (IsReference(&held))
                            LaneAssign(held, *Follow(&held));
                        break;
                    }
                }
                if (at < 0) {
                    goto laneMissProperty;
                }
                Object& field = instance->Fields()[static_cast<std::size_t>(at)];
                if (store) {
                    // The value stays below; the instance is dropped.
                    if (!LaneStoreField(field, *Follow(&values[top - 2]))) {
                        goto laneMissProperty;
                    }
                    --top;
                    // An assignment statement drops its value at once.
                    if ((decoded.after & kAfterPop) != 0) {
                        --top;
                        --counted;
                        next += 1;
                    }
                    break;
                }
                if (LaneReadField(held, field))
                    break;
                // A container or text, reached through a reference to the
                // instance (or an instance held elsewhere too), is read
                // through a reference to the field, the instance kept
                // alive meanwhile.
                std::shared_ptr<InstanceObject>* shared = PeekInstanceValue(*Follow(&held));
                if (!LaneReferencedField(field) || (!IsReference(&held) && shared->use_count() < 2) ||
                    !UsedUpBeforeCodeKnown(*chunkPointer, next)) {
                    goto laneMissProperty;
                }
                pinnedInstances_[nextPin_++ % pinnedInstances_.size()] = *shared;
                if (Overwritable(&held)) {
                    PutReference(held, &field);
                } else {
                    Object reference;
                    PutReference(reference, &field);
                    held = std::move(reference);
                }
                break;
            }
            case OP_GETTHIS:
            laneThis : {
                // `this` followed by a property read or write of such a
                // field: both as one step on the frame's receiver, as the
                // general step runs them.
                if ((decoded.after & kAfterProperty) == 0) {
                    // `this` alone: a copy of the receiver (an instance)
                    // pushed, as the general step pushes it.
                    if (LaneInstance(frame->receiver) == nullptr || !pushable()) {
                        done = false;
                        break;
                    }
                    Object receiver;
                    Object::Assign(receiver, frame->receiver);
                    values[top] = std::move(receiver);
                    ++top;
                    break;
                }
                const bool store = steps[next].op == OP_SETPROP;
                InstanceObject* instance = LaneInstance(frame->receiver);
                const std::uint16_t name = decoded.extra;
                const std::int32_t at =
                    instance != nullptr ? LaneFieldSlot(*chunkPointer, *fused, next, name, *instance) : -1;
                if (at < 0 && !store && instance != nullptr && debugger_ == nullptr) {
                    // A method called at once waits for its call, the
                    // callee's slot referring to the frame's receiver.
                    const ClassMethod* method = LaneWaitingMethod(*chunkPointer, *fused, next, *instance);
                    if (method != nullptr && pushable()) {
                        waitFor(top, *instance, *method);
                        PutReference(values[top], &frame->receiver);
                        ++top;
                        --counted;
                        next += 3;
                        break;
                    }
                }
                if (at < 0 || (store ? top <= base : !Reach(top + 1))) {
                    goto laneGetThis;
                }
                Object& field = instance->Fields()[static_cast<std::size_t>(at)];
                if (store) {
                    if (!LaneStoreField(field, *Follow(&values[top - 1]))) {
                        goto laneGetThis;
                    }
                    --counted;
                    next += 3;
                    if ((decoded.after & kAfterPropertyPop) != 0) {
                        --top;
                        --counted;
                        next += 1;
                    }
                    break;
                }
                if (!LaneReadField(values[top], field)) {
                    // A container or text: read through a reference to
                    // the field, the instance kept alive meanwhile.
                    if (!LaneReferencedField(field) || !pushable() || !UsedUpBeforeCodeKnown(*chunkPointer, next + 3)) {
                        goto laneGetThis;
                    }
                    pinnedInstances_[nextPin_++ % pinnedInstances_.size()] = *PeekInstanceValue(frame->receiver);
                    PutReference(values[top], &field);
                }
                ++top;
                --counted;
                next += 3;
                break;
            }
            case OP_GETIDX:
            case OP_SETIDX:
            laneSubscript:
                // An element of a list (reached through a reference) or of
                // an array of BOOL ... LCOMPLEX at an integer position
                // within it; everything else (and every failure) as the
                // general step does it.
                {
                    // An element step noted on its read, done at once.
                    if ((decoded.extra & kElementStepNoted) != 0 && top >= base + 2 &&
                        StepElementAt(values + top, decoded.operand)) {
                        top -= (decoded.operand & kElementStepDropped) != 0 ? 2 : 1;
                        counted -= decoded.count - 1;
                        next = ip + decoded.jump;
                        break;
                    }
                    // The top is handed over as a copy: its address taken would
                    // keep it out of a register all through the lane.
                    std::size_t moved = top;
                    if (FastSubscript(values, moved, base, op == OP_SETIDX, *chunkPointer, next,
                                      op == OP_GETIDX && next < fused->steps.size() && fused->steps[next].extra == 1))
                        top = moved;
                    else if (!general(counted, next, [&] { return ExecuteSubscript(op == OP_SETIDX); }))
                        return true;
                    break;
                }
            case OP_GETUPVAL:
            laneGetUpvalue : {
                const std::uint16_t index = decoded.operand;
                if (index >= frame->Captured().size() || frame->Captured()[index] == nullptr || !pushable()) {
                    done = false;
                    break;
                }
                const Object* held = frame->Captured()[index]->GetLocation();
                if (!IsPlainScalar(held) && (ClosureOf(*held) != nullptr || IsScriptFunction(*held)) &&
                    OnlyCalledCached(*chunkPointer, ip)) {
                    // The call reads the function through the reference.
                    PutReference(values[top], held);
                    ++top;
                    break;
                }
                if (PeekInstanceValue(*held) != nullptr) {
                    // An instance: a copy (one more owner), with its type
                    // entry, as the general step reads it.
                    LaneAssign(values[top], *held);
                    ++top;
                    break;
                }
                if (!IsPlainScalar(held)) {
                    // Any other value, as the general step reads it.
                    ReadCapturedVariable(values[top], *frame->Captured()[index]->GetLocation());
                    ++top;
                    break;
                }
                PutCopy(values[top], *held);
                ++top;
                break;
            }
            laneMissProperty:
                if (op == OP_SETPROP)
                    goto laneSetProperty;
                goto laneGetProperty;
            laneGetProperty : {
                // A field or method of an instance or a struct's member,
                // as the general step reads it; every other value and
                // every failure takes the general step.
                top_ = top;
                Result read;
                if (top != 0 && Follow(&values[top - 1])->Manager() == &StructManager
                        ? !ReadStructProperty(*chunkPointer, ip)
                        : !ReadInstanceProperty(*chunkPointer, ip, read) || !read.IsOk()) {
                    done = false;
                    break;
                }
                break;
            }
            laneSetProperty:
                // A field of an instance or a struct's member written, as
                // the general step writes it; everything else takes the
                // general step.
                top_ = top;
                if (top != 0 && Follow(&values[top - 1])->Manager() == &StructManager
                        ? !WriteStructProperty(*chunkPointer, decoded.operand, next)
                        : !WriteInstanceProperty(*chunkPointer, decoded.operand, next)) {
                    done = false;
                    break;
                }
                top = top_;
                break;
            laneGetThis : {
                // `this` followed by a property read or write of its class
                // (a field in place, a method bound), as the general step
                // runs the two; everything else takes the general step.
                const std::int64_t saved = budget_;
                top_ = top;
                frame->ip = next;
                budget_ = counted;
                if (debugger_ != nullptr || !ThisProperty(*frame)) {
                    budget_ = saved;
                    done = false;
                    break;
                }
                top = top_;
                counted = budget_;
                next = frame->ip;
                break;
            }
            case OP_STRUCT:
            case OP_LIST:
            case OP_DICT:
            case OP_MAP:
            case OP_ARRAY:
            laneLiteralOf : {
                // A literal of a collection, a struct or an array, built as
                // the general step builds it.
                const std::uint16_t index = decoded.operand;
                const Object* literal =
                    index < chunkPointer->constants.size() ? &chunkPointer->constants[index] : nullptr;
                const std::uint16_t firstCount = static_cast<std::uint16_t>(code[ip + 3] | (code[ip + 4] << 8));
                const std::uint16_t secondCount = static_cast<std::uint16_t>(code[ip + 5] | (code[ip + 6] << 8));
                if (!general(counted, next, [&] { return ExecuteLiteral(op, literal, firstCount, secondCount); }))
                    return true;
                break;
            }
            case OP_STRCAT:
            laneConcat:
                // STRINGs the stack holds or refers to joined in the lane's
                // own code; a join pending in place onto a variable, or
                // parts of another kind, take the general step's.
                if (join_.frame == nullptr && decoded.operand != 0 && top >= base + decoded.operand &&
                    JoinTexts(&values[top - decoded.operand], decoded.operand)) {
                    top -= decoded.operand - 1u;
                    break;
                }
                if (!general(counted, next, [&] { return ExecuteConcat(decoded.operand); }))
                    return true;
                break;
            case OP_ITERINIT:
            laneIteratorStart:
                if (!general(counted, next, [&] { return ExecuteIteratorStart(); }))
                    return true;
                break;
            case OP_CLOSURE:
            laneClosure:
                // Its length depends on what it captures (kept as `jump`).
                next = ip + decoded.jump;
                if (!general(counted, next, [&] { return ExecuteClosure(*frame, ip + 1); }))
                    return true;
                break;
            case OP_NEW:
            laneNew:
                if (!general(counted, next, [&] { return ExecuteNew(); }))
                    return true;
                break;
            case OP_TOSTR:
            laneToText : {
                // A text form; an instance with __str__ enters its method.
                CallFrame* current = frame;
                if (!general(counted, next, [&] { return ExecuteToText(current); }))
                    return true;
                if (current != frame) {
                    planBlocked = false;
                    enter(current);
                    ip = frame->ip;
                    continue;
                }
                break;
            }
            case OP_CALL:
            laneCall:
                // A closure or a bound method called with one argument per
                // parameter; every other call takes the general step.
                if (!call(decoded.count, next)) {
                    done = false;
                    break;
                }
                planBlocked = false;
                continue;
            case OP_RETURN:
            laneReturn:
                if (!giveBack()) {
                    done = false;
                    break;
                }
                planBlocked = false;
                continue;
            default:
            laneOther:
            laneLeave:
                done = false;
                break;
        }
        if (!done) {
            ++budget;
            break;
        }
        progressed = true;
        planBlocked = false;
        ip = next;
    }
    frame->ip = ip;
    top_ = top;
    if (progressed) {
        budget_ = budget;
        first = false;
    }
    // The instruction the lane left runs through the general step here,
    // as the caller's cycle would run it, and the lane goes on after it.
    if (ip >= size || debugger_ != nullptr)
        return false;
    if (!first)
        --budget_;
    first = false;
    CallFrame* current = frame;
    result = Step(current, baseFrame, finished, returned);
    if (!result.IsOk() || finished || debugger_ != nullptr || frameCount_ == 0)
        return true;
    enter(frames_[frameCount_ - 1].get());
    ip = frame->ip;
    top = top_;
    budget = budget_;
    progressed = false;
    planBlocked = false;
    if (ip >= size)
        return false;
    goto resume;
}

}  // namespace QvMeasSrv
