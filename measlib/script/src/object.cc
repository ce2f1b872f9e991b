// The script value: construction, the empty manager, reference following,
// queries of shape and kind, and the whole-value operations (assign, copy,
// move, swap, reset).
#include "measlib/script/object.h"

#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "measlib/model/type_entries.h"
#include "measlib/model/type_entry_queries.h"
#include "measlib/script/array_storage.h"
#include "measlib/script/callables.h"
#include "measlib/script/class_objects.h"
#include "measlib/script/collections.h"
#include "measlib/script/runtime_objects.h"
#include "measlib/script/scalar_storage.h"
#include "measlib/script/struct_objects.h"
#include "measlib/script/value_ops.h"
#include "measlib/script/view_storage.h"
#include "storage_internal.h"
#include "text_holder_internal.h"

namespace QvMeasSrv {

using namespace ScriptDetail;

namespace {

void AddRef(IQvMeasTypeEntry* entry) noexcept {
    if (entry != nullptr)
        entry->QvAddRef();
}

void Release(IQvMeasTypeEntry* entry) noexcept {
    if (entry != nullptr)
        entry->QvRelease();
}

// The object a chain of references ends at (bounded).
Object* FollowAll(Object* object) noexcept {
    for (int i = 0; i < kMaxReferenceSteps; ++i) {
        Object* next = Object::GetReferenceTarget(object);
        if (next == nullptr || next == object)
            return object;
        object = next;
    }
    return object;
}

// Values that hold other values (lists, maps, structs, instances, closures)
// release their contents through nested destructions. A chain built by a
// script, such as a linked list of instances or closures a hundred thousand
// levels long, would otherwise recurse that deep on the native stack. Beyond
// a fixed nesting, destruction is deferred to a per-thread list that the
// outermost destruction works off in a loop.
thread_local std::vector<Object>* tDeferredObjects = nullptr;

void DrainDeferredObjects() noexcept {
    std::vector<Object>* deferred = tDeferredObjects;
    while (deferred != nullptr && !deferred->empty()) {
        Object value(std::move(deferred->back()));
        deferred->pop_back();
        ++tNestedDestructions;
        value.Manager()(StorageAction::Destroy, &value, nullptr, nullptr, nullptr);
        --tNestedDestructions;
    }
    tDeferredObjects = nullptr;
    delete deferred;
}

// An inline shared pointer of a movable kind copied into the empty
// target, keeping the source's manager.
template <class T>
[[gnu::always_inline]] inline void CopyShared(const Object& source, Object& target) noexcept {
    ::new (static_cast<void*>(target.Storage())) std::shared_ptr<T>(*InlineValue<std::shared_ptr<T>>(&source));
    target.SetManager(source.Manager());
}

// Copies the value of `source` (of held kind `kind`) into the empty target
// in line when its kind allows (true), else leaves the target as it is
// (false).
[[gnu::always_inline]] inline bool CopyInLineOf(const Object& source, Object& target, std::uint8_t kind) noexcept {
    switch (kind) {
        case HeldKind::Plain:
            std::memcpy(target.Storage(), source.Storage(), 16);
            target.SetManager(source.Manager());
            return true;
        case HeldKind::SharedInstance: CopyShared<InstanceObject>(source, target); return true;
        case HeldKind::SharedBoundMethod: CopyShared<BoundMethodObject>(source, target); return true;
        case HeldKind::SharedClass: CopyShared<ClassObject>(source, target); return true;
        default: return false;
    }
}

// The copy into the empty target: in line where the kind allows, else by
// the source's manager.
[[gnu::always_inline]] inline void CopyIntoEmpty(const Object& source, Object& target, std::uint8_t kind) {
    if (!CopyInLineOf(source, target, kind))
        source.Act(StorageAction::Copy, &target);
}

// A shared pointer others still hold let go of in line (its last owner
// takes the manager's path, which bounds nested destruction).
template <class T>
[[gnu::always_inline]] inline bool ReleaseShared(Object& object) noexcept {
    auto* pointer = InlineValue<std::shared_ptr<T>>(&object);
    if (pointer->use_count() <= 1)
        return false;
    pointer->~shared_ptr<T>();
    ClearStorage(&object);
    object.SetManager(&EmptyManager);
    return true;
}

// A shared pointer of the same kind copied over one that others still hold:
// assigned in place (the old record keeps an owner, so nothing is destroyed
// here); false, nothing done, when the target is the old record's last
// owner.
template <class T>
[[gnu::always_inline]] inline bool AssignShared(Object& target, const Object& source) noexcept {
    auto* pointer = InlineValue<std::shared_ptr<T>>(&target);
    if (pointer->use_count() <= 1)
        return false;
    *pointer = *InlineValue<std::shared_ptr<T>>(&source);
    return true;
}

[[gnu::always_inline]] inline bool AssignInLineOf(Object& target, const Object& source, std::uint8_t kind) noexcept {
    switch (kind) {
        case HeldKind::SharedInstance: return AssignShared<InstanceObject>(target, source);
        case HeldKind::SharedBoundMethod: return AssignShared<BoundMethodObject>(target, source);
        case HeldKind::SharedClass: return AssignShared<ClassObject>(target, source);
        default: return false;
    }
}

[[gnu::always_inline]] inline bool ReleaseInLineOf(Object& object, std::uint8_t kind) noexcept {
    switch (kind) {
        case HeldKind::SharedInstance: return ReleaseShared<InstanceObject>(object);
        case HeldKind::SharedBoundMethod: return ReleaseShared<BoundMethodObject>(object);
        case HeldKind::SharedClass: return ReleaseShared<ClassObject>(object);
        default: return false;
    }
}

// Moves the value of `source` into the empty target: as bytes where its
// manager allows, else by the manager.
[[gnu::always_inline]] inline void MoveIntoEmpty(Object& target, Object& source) noexcept {
    if (MovesAsBytes(source.Manager())) {
        std::memcpy(target.Storage(), source.Storage(), 16);
        target.SetManager(source.Manager());
        ClearStorage(&source);
        source.SetManager(&EmptyManager);
    } else {
        source.Act(StorageAction::Move, &target);
    }
}

// Destroys a value that owns something through its manager, leaving the
// object empty (nested destruction bounded). The last owner of an instance
// (`kInstance`) is let go of in line, as its manager lets go of it.
template <bool kInstance>
void DestroyOwningValueOf(Object& object) noexcept {
    const StorageManager manager = object.Manager();
    if (tNestedDestructions >= kMaxNestedDestructions) {
        try {
            if (tDeferredObjects == nullptr)
                tDeferredObjects = new std::vector<Object>();
            Object deferred;
            manager(StorageAction::Move, &object, &deferred, nullptr, nullptr);
            tDeferredObjects->push_back(std::move(deferred));
            return;
        } catch (const std::bad_alloc&) {
            // No room to defer: destroy in place, as without the bound.
        }
    }
    ++tNestedDestructions;
    if constexpr (kInstance) {
        InlineValue<std::shared_ptr<InstanceObject>>(&object)->~shared_ptr();
        ClearStorage(&object);
        object.SetManager(&EmptyManager);
    } else {
        object.Manager()(StorageAction::Destroy, &object, nullptr, nullptr, nullptr);
    }
    --tNestedDestructions;
    if (tNestedDestructions == 0 && tDeferredObjects != nullptr)
        DrainDeferredObjects();
}

void DestroyOwningValue(Object& object) noexcept { DestroyOwningValueOf<false>(object); }

// Destroys the value held in the storage of an object of held kind `kind`,
// leaving it empty.
[[gnu::always_inline]] inline void DestroyHeldValueOf(Object& object, std::uint8_t kind) noexcept {
    if (kind == HeldKind::Plain) {
        object.SetManager(&EmptyManager);
        return;
    }
    if (ReleaseInLineOf(object, kind))
        return;
    if (kind == HeldKind::SharedInstance)
        DestroyOwningValueOf<true>(object);
    else
        DestroyOwningValue(object);
}

// Destroys the value held in the storage of an object, leaving it empty.
void DestroyHeldValue(Object& object) noexcept { DestroyHeldValueOf(object, HeldKindOf(object.Manager())); }

// Plain values exchanged as their bytes.
[[gnu::always_inline]] inline void SwapPlainBytes(Object& a, Object& b) noexcept {
    unsigned char bytes[16];
    std::memcpy(bytes, a.Storage(), 16);
    std::memcpy(a.Storage(), b.Storage(), 16);
    std::memcpy(b.Storage(), bytes, 16);
    const StorageManager manager = a.Manager();
    a.SetManager(b.Manager());
    b.SetManager(manager);
}

// The plain value of `source` put into the plain target (whose old value
// needs no destruction); the source is left empty.
[[gnu::always_inline]] inline void MovePlainBytes(Object& target, Object& source) noexcept {
    std::memcpy(target.Storage(), source.Storage(), 16);
    target.SetManager(source.Manager());
    ClearStorage(&source);
    source.SetManager(&EmptyManager);
}

}  // namespace

namespace ScriptDetail {

thread_local constinit std::uint32_t tNestedDestructions
    [[gnu::visibility("hidden"), gnu::tls_model("local-dynamic")]] = 0;

void EndNestedDestructions() noexcept {
    if (tDeferredObjects != nullptr)
        DrainDeferredObjects();
}

PlainManagerTable::PlainManagerTable() noexcept : bySlot{}, typeOfSlot{}, movableOfSlot{}, heldOfSlot{}, multiplier(0) {
    // The scalar managers (type ids 1 ... 13), then the managers whose
    // values move as their bytes.
    struct Entry {
        StorageManager manager;
        std::uint8_t type;
        std::uint8_t movable;
    };
    constexpr unsigned kScalars = 13;
    Entry entries[kScalars + 11] = {};
    for (std::uint8_t type = 1; type <= kScalars; ++type)
        entries[type - 1] = {ScalarManagerOf(static_cast<TypeId>(type)), type, MovableKind::None};
    const Entry movable[] = {
        {&StringManager, 0, MovableKind::Bytes},
        {&WstringManager, 0, MovableKind::Bytes},
        {&ListManager, 0, MovableKind::Bytes},
        {&DictManager, 0, MovableKind::Bytes},
        {&MapManager, 0, MovableKind::Bytes},
        {&StructManager, 0, MovableKind::Bytes},
        {&ClosureValueManager, 0, MovableKind::Bytes},
        {&StatusRecordManager, 0, MovableKind::Bytes},
        {&InstanceValueManager, 0, MovableKind::SharedInstance},
        {&BoundMethodValueManager, 0, MovableKind::SharedBoundMethod},
        {&ClassValueManager, 0, MovableKind::SharedClass},
    };
    constexpr unsigned kCount = kScalars + sizeof(movable) / sizeof(movable[0]);
    static_assert(kCount == sizeof(entries) / sizeof(entries[0]), "every manager has its entry");
    for (unsigned i = kScalars; i < kCount; ++i)
        entries[i] = movable[i - kScalars];
    // The first multiplier at which all managers fall into distinct slots;
    // without one, the first at which the scalar managers do (a movable
    // manager that then finds its slot taken is left to its own path).
    auto distinct = [&](std::uint64_t candidate, unsigned count) {
        StorageManager seen[kSlots] = {};
        for (unsigned i = 0; i < count; ++i) {
            const unsigned slot = SlotAt(entries[i].manager, candidate);
            if (seen[slot] != nullptr)
                return false;
            seen[slot] = entries[i].manager;
        }
        return true;
    };
    auto candidate = [](unsigned k) { return 0x9E3779B97F4A7C15ull + 2ull * k * 0x632BE59BD9B4E019ull; };
    std::uint64_t chosen = candidate(0);
    bool found = false;
    for (unsigned k = 0; k < 4096 && !found; ++k)
        if (distinct(candidate(k), kCount)) {
            chosen = candidate(k);
            found = true;
        }
    for (unsigned k = 0; k < 4096 && !found; ++k)
        if (distinct(candidate(k), kScalars)) {
            chosen = candidate(k);
            found = true;
        }
    StorageManager slots[kSlots] = {};
    std::uint8_t types[kSlots] = {};
    std::uint8_t kinds[kSlots] = {};
    for (unsigned i = 0; i < kCount; ++i) {
        const unsigned slot = SlotAt(entries[i].manager, chosen);
        if (slots[slot] == nullptr) {
            slots[slot] = entries[i].manager;
            types[slot] = entries[i].type;
            kinds[slot] = entries[i].movable;
        }
    }
    multiplier = chosen;
    for (unsigned i = 0; i < kSlots; ++i) {
        bySlot[i] = slots[i];
        typeOfSlot[i] = types[i];
        movableOfSlot[i] = kinds[i];
        // Movable kinds 1 ... 4 are held kinds 2 ... 5.
        heldOfSlot[i] = slots[i] == nullptr ? HeldKind::Own
                        : types[i] != 0     ? HeldKind::Plain
                                            : static_cast<std::uint8_t>(kinds[i] + 1);
    }
}

const PlainManagerTable kPlainManagers;

}  // namespace ScriptDetail

void* EmptyManager(StorageAction action, Object*, Object*, const TypeTag*, void* info) {
    switch (action) {
        case StorageAction::Layout:
            if (info != nullptr)
                *static_cast<std::uint64_t*>(info) = 0;
            return nullptr;
        case StorageAction::Sizes: WriteSizes(info, 0, 0); return nullptr;
        case StorageAction::Dims: WriteScalarDims(info); return nullptr;
        case StorageAction::Data: WriteData(info, nullptr, nullptr); return nullptr;
        default: return nullptr;
    }
}

std::uint32_t ElementDescriptor(TypeId type) noexcept {
    static constexpr std::uint32_t kDescriptors[16] = {0,     0x1E1, 0x1C2, 0x1C3, 0x1C4, 0x1C5, 0x1E6, 0x1E7,
                                                       0x1E8, 0x1E9, 0x06A, 0x06B, 0x02C, 0x02D, 0,     0};
    const auto index = static_cast<std::uint8_t>(type);
    return index < 16 ? kDescriptors[index] : 0;
}

std::uint32_t ElementByteSize(TypeId type) noexcept {
    static constexpr std::uint32_t kSizes[16] = {0, 1, 1, 2, 4, 8, 1, 2, 4, 8, 4, 8, 8, 16, 0, 0};
    const auto index = static_cast<std::uint8_t>(type);
    return index < 16 ? kSizes[index] : 0;
}

namespace ScriptDetail {

std::uint64_t ScalarLayoutWord(TypeId type) noexcept {
    if (!IsElementTypeId(type))
        return 0;
    const std::uint64_t d = ElementDescriptor(type);
    const std::uint64_t traits = (type == TypeId::COMPLEX || type == TypeId::LCOMPLEX) ? 0xC000 : 0xE000;
    return (d << LayoutBits::ElementShift) | traits | d;
}

Result Fail(std::uint32_t code, const char* message, const SourceLocation& where) noexcept {
    try {
        return Result::FromCodeText(code, message, where);
    } catch (...) {
        return Result::FromCode(ErrorCode::Internal);
    }
}

Result FailText(std::uint32_t code, const std::string& message, const SourceLocation& where) noexcept {
    try {
        return Result::FromCodeString(code, message, where);
    } catch (...) {
        return Result::FromCode(ErrorCode::Internal);
    }
}

bool IsReadThroughReference(const Object& held) noexcept {
    const StorageManager manager = held.Manager();
    switch (HeldKindOf(manager)) {
        case HeldKind::Plain:
        case HeldKind::SharedInstance:
        case HeldKind::SharedBoundMethod:
        case HeldKind::SharedClass: return false;
        case HeldKind::Bytes:
            // A text holder is a text; a collection or struct holds its
            // record; a closure or status value is neither.
            if (manager == &StringManager || manager == &WstringManager)
                return true;
            if (manager == &ListManager)
                return held.PeekList() != nullptr;
            if (manager == &ClosureValueManager || manager == &StatusRecordManager)
                return false;
            // A struct, DICT or MAP that holds its record, told by its
            // manager (the questions below would answer the same).
            if ((manager == &StructManager && held.GetStruct() != nullptr) ||
                (manager == &DictManager && held.PeekDict() != nullptr) ||
                (manager == &MapManager && held.PeekMap() != nullptr))
                return true;
            break;
        default:
            // A function value answers no tag of the kinds below and is a
            // scalar (rank 0): told by its manager alone.
            if (manager == &CallableManager)
                return false;
            break;
    }
    // (An array, the usual value left here, is told by its rank first.)
    return !held.IsScalar() || held.PeekList() != nullptr || held.PeekMap() != nullptr || held.PeekDict() != nullptr ||
           held.GetStruct() != nullptr || held.IsString();
}

}  // namespace ScriptDetail

// --- construction -------------------------------------------------------------------

Object::Object(const Object& other) : Object() {
    CopyIntoEmpty(other, *this, HeldKindOf(other.manager_));
    typeEntry_ = other.typeEntry_;
    AddRef(typeEntry_);
}

Object::Object(Object&& other) noexcept : Object() {
    MoveIntoEmpty(*this, other);
    typeEntry_ = std::exchange(other.typeEntry_, nullptr);
}

void Object::Destruct() noexcept {
    Release(std::exchange(typeEntry_, nullptr));
    const std::uint8_t kind = HeldKindOf(manager_);
    if (kind != HeldKind::Plain)
        DestroyHeldValueOf(*this, kind);
}

void* Object::Act(StorageAction action, Object* other, const TypeTag* tag, void* info) const {
    return manager_(action, const_cast<Object*>(this), other, tag, info);
}

// --- references ------------------------------------------------------------------------

// Only the reference manager answers the reference tag: its manager tells a
// reference without a call.
Object* Object::GetReferenceTarget(const Object* object) noexcept {
    if (object == nullptr || object->manager_ != &ObjectReferenceManager)
        return nullptr;
    return static_cast<Object*>(LoadPointer(object));
}

Object Object::MakeReference(const Object& object) noexcept {
    Object reference;
    if (object.IsReference()) {
        object.Act(StorageAction::Copy, &reference);
        reference.typeEntry_ = object.typeEntry_;
        AddRef(reference.typeEntry_);
        return reference;
    }
    StorePointer(&reference, &object);
    reference.manager_ = &ObjectReferenceManager;
    return reference;
}

IQvMeasTypeEntry** Object::GetTypeEntrySlot() noexcept { return &Deref(this)->typeEntry_; }

// --- queries ---------------------------------------------------------------------------------

std::uint64_t Object::GetLayout() const noexcept {
    const Object* o = Deref(this);
    if (o->manager_ == &StringManager)
        return kStringLayoutWord & LayoutBits::Mask;
    if (const std::uint8_t type = PlainScalarType(o->manager_))
        return ScalarLayoutWord(static_cast<TypeId>(type));
    // The collections answer from their record's address.
    if (o->manager_ == &ListManager)
        return LoadPointer(o) != nullptr ? kListLayoutWord & LayoutBits::Mask : 0;
    if (o->manager_ == &DictManager)
        return LoadPointer(o) != nullptr ? kDictLayoutWord & LayoutBits::Mask : 0;
    if (o->manager_ == &MapManager)
        return LoadPointer(o) != nullptr ? kMapLayoutWord & LayoutBits::Mask : 0;
    // Nothing (null, an element or field not yet set) answers no bits.
    if (o->manager_ == &EmptyManager)
        return 0;
    std::uint64_t word = 0;
    o->Act(StorageAction::Layout, nullptr, nullptr, &word);
    return word & LayoutBits::Mask;
}

std::uint8_t Object::GetTypeId() const noexcept {
    return static_cast<std::uint8_t>(GetLayout() & LayoutBits::TypeIdMask);
}

std::uint8_t Object::GetElementTypeId() const noexcept {
    return static_cast<std::uint8_t>((GetLayout() >> LayoutBits::ElementShift) & 0x1F);
}

ObjectDims Object::GetDimsRecord() const noexcept {
    ObjectDims dims{0, 1, 1, 1};
    const Object* o = Deref(this);
    if (o->manager_ == &StringManager) {
        // A text (the usual operand of a join) answers from its holder.
        dims.rank = 1;
        dims.d0 = ScriptDetail::ByteText::Length(o->storage_);
        return dims;
    }
    if (PlainScalarType(o->manager_) != 0)
        return dims;
    o->Act(StorageAction::Dims, nullptr, nullptr, &dims);
    return dims;
}

std::uint32_t Object::GetRank() const noexcept { return GetDimsRecord().rank; }

Dimensions Object::GetDims() const noexcept {
    const ObjectDims d = GetDimsRecord();
    return Dimensions{d.d0, d.d1, d.d2};
}

std::uint32_t Object::GetDim(unsigned index) const noexcept {
    const ObjectDims d = GetDimsRecord();
    switch (index) {
        case 0: return d.d0;
        case 1: return d.d1;
        case 2: return d.d2;
        default: return 0;
    }
}

std::uint32_t Object::GetCount() const noexcept {
    const ObjectDims d = GetDimsRecord();
    return d.d0 * d.d1 * d.d2;
}

ObjectSizes Object::GetSizes() const noexcept {
    const Object* o = Deref(this);
    if (const std::uint8_t type = PlainScalarType(o->manager_)) {
        const std::uint32_t size = ElementByteSize(static_cast<TypeId>(type));
        return ObjectSizes{size, size};
    }
    ObjectSizes sizes{0, 0};
    o->Act(StorageAction::Sizes, nullptr, nullptr, &sizes);
    return sizes;
}

std::uint32_t Object::GetElementSize() const noexcept { return GetSizes().elementSize; }

std::uint32_t Object::GetByteSize() const noexcept { return GetCount() * GetElementSize(); }

ObjectDataAddress Object::GetDataAddress() const noexcept {
    const Object* o = Deref(this);
    if (o->manager_ == &StringManager)
        return ObjectDataAddress{const_cast<unsigned char*>(o->storage_), ScriptDetail::ByteText::Data(o->storage_)};
    if (PlainScalarType(o->manager_) != 0)
        return ObjectDataAddress{const_cast<unsigned char*>(o->storage_), const_cast<unsigned char*>(o->storage_)};
    ObjectDataAddress data{nullptr, nullptr};
    o->Act(StorageAction::Data, nullptr, nullptr, &data);
    return data;
}

void* Object::GetData() const noexcept { return GetDataAddress().data; }

const TypeTag* Object::GetTag() const noexcept {
    const Object* o = Deref(this);
    if (o->manager_ == &StringManager)
        return &kStringTag;
    if (const std::uint8_t type = PlainScalarType(o->manager_))
        return ScalarTagFor(static_cast<TypeId>(type));
    return static_cast<const TypeTag*>(o->Act(StorageAction::TypeTag));
}

bool Object::IsEmpty() const noexcept { return Deref(this)->manager_ == &EmptyManager; }

bool Object::IsConst() const noexcept { return (GetLayout() & LayoutBits::Const) != 0; }

bool Object::IsView() const noexcept { return (GetLayout() & LayoutBits::NotOwning) != 0; }

bool Object::IsReadOnlyTarget() const noexcept { return (GetLayout() & LayoutBits::ReadOnlyTarget) != 0; }

bool Object::IsElementReference() const noexcept { return (GetLayout() & LayoutBits::ClassMask) == 0x80; }

bool Object::OwnsData() const noexcept {
    // A plain scalar holds its value in its own storage.
    if (PlainScalarType(manager_) != 0)
        return true;
    const std::uint64_t word = GetLayout();
    return (word & LayoutBits::ClassMask) != 0x80 && (word & LayoutBits::NotOwning) == 0;
}

bool Object::RefersToForeignData() const noexcept { return !OwnsData(); }

bool Object::IsReadOnlyData() const noexcept {
    const std::uint64_t word = GetLayout();
    const bool owns = (word & LayoutBits::ClassMask) != 0x80 && (word & LayoutBits::NotOwning) == 0;
    return owns ? (word & LayoutBits::Const) != 0 : (word & LayoutBits::ReadOnlyTarget) != 0;
}

bool Object::IsInteger() const noexcept { return (GetLayout() & 0x3C0) == 0x1C0; }

bool Object::IsNumber() const noexcept {
    const std::uint64_t word = GetLayout();
    const std::uint64_t cls = (word & LayoutBits::ClassMask) >> 5;
    const std::uint64_t type = word & LayoutBits::TypeIdMask;
    return cls == ValueClass::Float || cls == ValueClass::Signed || cls == ValueClass::Unsigned ||
           type == static_cast<std::uint64_t>(TypeId::COMPLEX) || type == static_cast<std::uint64_t>(TypeId::LCOMPLEX);
}

bool Object::IsPrintable() const noexcept { return IsNumber() || IsString() || IsWstring(); }

bool Object::IsIntegral() const noexcept { return ((GetLayout() >> 30) & 0xF) == 7; }

bool Object::HasDynamicSize() const noexcept {
    IQvMeasTypeEntry* entry = Deref(this)->typeEntry_;
    return entry == nullptr || QvMeasSrv::HasDynamicSize(entry);
}

bool Object::HasTag(const TypeTag* tag) const noexcept {
    const Object* o = Deref(this);
    if (const std::uint8_t type = PlainScalarType(o->manager_))
        return ScalarTagFor(static_cast<TypeId>(type)) == tag;
    return o->manager_ != &EmptyManager && o->Act(StorageAction::TypeTag) == tag;
}

bool Object::IsList() const noexcept { return HasTag(&kListTag); }
bool Object::IsMap() const noexcept { return HasTag(&kMapTag); }
bool Object::IsDict() const noexcept { return HasTag(&kDictTag); }
bool Object::IsString() const noexcept {
    const TypeTag* tag = GetTag();
    return tag != nullptr && (tag == &kStringTag || tag == &kStringViewTag || tag == &kReadOnlyStringViewTag);
}
bool Object::IsWstring() const noexcept {
    const TypeTag* tag = GetTag();
    return tag != nullptr && (tag == &kWstringTag || tag == &kWstringViewTag || tag == &kReadOnlyWstringViewTag);
}
bool Object::IsGuid() const noexcept { return HasTag(&kGuidTag); }
bool Object::IsTimer() const noexcept { return HasTag(&kTimerTag); }
bool Object::IsRegex() const noexcept { return HasTag(&kRegexTag); }
bool Object::IsGlob() const noexcept { return HasTag(&kGlobTag); }
bool Object::IsCallable() const noexcept { return HasTag(&kCallableTag); }
bool Object::IsStruct() const noexcept { return HasTag(&kStructTag); }
bool Object::IsStructArray() const noexcept {
    const TypeTag* tag = GetTag();
    return tag != nullptr && (tag == &kOwnedStructArrayTag || tag == &kReadOnlyStructArrayViewTag);
}
bool Object::IsStatus() const noexcept { return false; }
bool Object::IsInterface() const noexcept { return false; }
bool Object::IsStatusRecord() const noexcept { return HasTag(&kStatusRecordTag); }
// Each of these kinds has one manager, the only one that answers its tag.
bool Object::IsClass() const noexcept { return Deref(this)->manager_ == &ClassValueManager; }
bool Object::IsInstance() const noexcept { return Deref(this)->manager_ == &InstanceValueManager; }
bool Object::IsBoundMethod() const noexcept { return Deref(this)->manager_ == &BoundMethodValueManager; }

bool Object::IsReference() const noexcept { return manager_ == &ObjectReferenceManager; }

bool Object::IsOkStatus() const noexcept {
    if (manager_ == &EmptyManager || Act(StorageAction::TypeTag) != &kResultHolderTag)
        return true;
    return InlineValue<Result>(this)->IsOk();
}

const Result* Object::GetHeldResult() const noexcept {
    const Object* o = Deref(this);
    return static_cast<const Result*>(o->Act(StorageAction::TypeQuery, nullptr, &kResultHolderTag));
}

// --- whole values ---------------------------------------------------------------------------

void Object::AdoptTypeEntry(IQvMeasTypeEntry* entry) noexcept {
    IQvMeasTypeEntry* old = typeEntry_;
    typeEntry_ = entry;
    Release(old);
}

void Object::ReplaceTypeEntry(Object& object, IQvMeasTypeEntry* entry) noexcept {
    if (entry == object.typeEntry_)
        return;
    IQvMeasTypeEntry* old = object.typeEntry_;
    object.typeEntry_ = entry;
    AddRef(entry);
    Release(old);
}

void Object::Swap(Object& a, Object& b) noexcept {
    if (&a == &b)
        return;
    const bool aPlain = MovesAsBytes(a.manager_);
    const bool bPlain = MovesAsBytes(b.manager_);
    if (aPlain && bPlain) {
        SwapPlainBytes(a, b);
        return;
    }
    if (aPlain != bPlain) {
        // The plain value's bytes put aside, the other value moved over by
        // its manager, the bytes put in its place: one manager call.
        Object& plain = aPlain ? a : b;
        Object& held = aPlain ? b : a;
        unsigned char bytes[16];
        std::memcpy(bytes, plain.storage_, 16);
        const StorageManager manager = plain.manager_;
        ClearStorage(&plain);
        plain.manager_ = &EmptyManager;
        held.Act(StorageAction::Move, &plain);
        std::memcpy(held.storage_, bytes, 16);
        held.manager_ = manager;
        return;
    }
    const bool aEmpty = a.manager_ == &EmptyManager;
    const bool bEmpty = b.manager_ == &EmptyManager;
    if (aEmpty && bEmpty)
        return;
    if (aEmpty) {
        b.Act(StorageAction::Move, &a);
        return;
    }
    if (bEmpty) {
        a.Act(StorageAction::Move, &b);
        return;
    }
    Object temporary;
    b.Act(StorageAction::Move, &temporary);
    a.Act(StorageAction::Move, &b);
    temporary.Act(StorageAction::Move, &a);
}

void Object::DestroyValue(Object& object) noexcept { DestroyHeldValue(object); }

void Object::InstallValue(Object& target, Object& temporary) noexcept {
    Swap(temporary, target);
    DestroyValue(temporary);
}

void Object::ReplaceValueByCopy(Object& target, const Object& source) {
    // An instance copied over another one (a walk along a chain of
    // instances): the same one stays as it is; another that others still
    // hold is assigned in place.
    if (target.manager_ == &InstanceValueManager && source.manager_ == &InstanceValueManager &&
        (std::memcmp(target.storage_, source.storage_, 16) == 0 || AssignShared<InstanceObject>(target, source)))
        return;
    ReplaceValueByCopyInGeneral(target, source);
}

void Object::ReplaceValueByCopyInGeneral(Object& target, const Object& source) {
    const std::uint8_t to = HeldKindOf(target.manager_);
    const std::uint8_t from = HeldKindOf(source.manager_);
    if (to == HeldKind::Plain) {
        if (from == HeldKind::Plain) {
            std::memmove(target.storage_, source.storage_, 16);
            target.manager_ = source.manager_;
            return;
        }
        // The old value needs no destruction: the copy is made in place,
        // and the old bytes come back if it fails.
        if (from >= HeldKind::SharedInstance) {
            ClearStorage(&target);
            target.manager_ = &EmptyManager;
            CopyInLineOf(source, target, from);
            return;
        }
        unsigned char bytes[16];
        std::memcpy(bytes, target.storage_, 16);
        const StorageManager manager = target.manager_;
        ClearStorage(&target);
        target.manager_ = &EmptyManager;
        try {
            source.Act(StorageAction::Copy, &target);
        } catch (...) {
            std::memcpy(target.storage_, bytes, 16);
            target.manager_ = manager;
            throw;
        }
        return;
    }
    // A shared value copied over a copy of itself (the same instance,
    // bound method or class) stays as it is, counting no references; over
    // another of its kind that others still hold, it is assigned in place.
    if (to == from && from >= HeldKind::SharedInstance &&
        (std::memcmp(target.storage_, source.storage_, 16) == 0 || AssignInLineOf(target, source, to)))
        return;
    // A struct copied over another of its type is written member by member
    // where it lies, where that cannot fail.
    if (target.manager_ == &StructManager && source.manager_ == &StructManager) {
        auto* over = static_cast<StructRecord*>(LoadPointer(&target));
        const auto* from = static_cast<const StructRecord*>(LoadPointer(&source));
        if (over != nullptr && from != nullptr && StructRecord::CopyOverInPlace(*over, *from))
            return;
    }
    Object temporary;
    CopyIntoEmpty(source, temporary, from);
    if (to != HeldKind::Own && MovesAsBytes(temporary.manager_)) {
        // The copy takes the old value's place as bytes; the old value is
        // destroyed after, as installing the copy would.
        Object old;
        MovePlainBytes(old, target);
        MovePlainBytes(target, temporary);
        DestroyHeldValueOf(old, to);
        return;
    }
    InstallValue(target, temporary);
}

Object& Object::Assign(Object& target, const Object& source) {
    ReplaceValueByCopy(target, source);
    if (&target != &source)
        ReplaceTypeEntry(target, source.typeEntry_);
    return target;
}

void Object::CopyFrom(Object& target, const Object& source) {
    const Object* from = Deref(&source);
    if (from == &target)
        return;
    Object built;
    CopyIntoEmpty(*from, built, HeldKindOf(from->manager_));
    built.typeEntry_ = from->typeEntry_;
    AddRef(built.typeEntry_);
    MoveAssign(target, built);
}

void Object::MoveFrom(Object& target, Object& source) noexcept {
    Object* from = Deref(&source);
    if (from == &target)
        return;
    Object built;
    MoveIntoEmpty(built, *from);
    built.typeEntry_ = std::exchange(from->typeEntry_, nullptr);
    MoveAssign(target, built);
}

Result Object::AssignValue(Object& target, const Object& source) {
    Object* to = Deref(&target);
    const Object* from = Deref(&source);
    if (to == from)
        return Result();
    ReplaceTypeEntry(*to, from->typeEntry_);
    ReplaceValueByCopy(*to, *from);
    return Result();
}

void Object::MoveAssignThrough(Object& target, Object& source) noexcept {
    Object* to = Deref(&target);
    Object* from = Deref(&source);
    if (to == from)
        return;
    Release(to->typeEntry_);
    to->typeEntry_ = std::exchange(from->typeEntry_, nullptr);
    if (IsPlainManager(to->manager_) && MovesAsBytes(from->manager_)) {
        MovePlainBytes(*to, *from);
        return;
    }
    Object temporary;
    MoveIntoEmpty(temporary, *from);
    InstallValue(*to, temporary);
}

void Object::SwapThrough(Object& first, Object& second) noexcept {
    Object* a = FollowAll(&first);
    if (a == &second)
        return;
    Swap(*a, second);
    std::swap(a->typeEntry_, second.typeEntry_);
}

void Object::Reset(Object& object) noexcept {
    Object* o = FollowAll(&object);
    const std::uint8_t kind = HeldKindOf(o->manager_);
    if (kind == HeldKind::Plain) {
        ClearStorage(o);
        o->manager_ = &EmptyManager;
        Release(std::exchange(o->typeEntry_, nullptr));
        return;
    }
    // The value moved out (as its bytes where it can) and destroyed there.
    Object temporary;
    if (kind != HeldKind::Own) {
        MovePlainBytes(temporary, *o);
        DestroyHeldValueOf(temporary, kind);
    } else {
        o->Act(StorageAction::Move, &temporary);
        DestroyValue(temporary);
    }
    Release(std::exchange(o->typeEntry_, nullptr));
}

Object& Object::MoveAssign(Object& target, Object& source) noexcept {
    // An instance that others still hold overwritten by a value that moves
    // as its bytes (a slot of the stack or a local taking the next value):
    // the new value moves in, then the old one lets go of its count and
    // its type entry, as the general path does it.
    if (target.manager_ == &InstanceValueManager && &target != &source && MovesAsBytes(source.manager_)) {
        auto* held = InlineValue<std::shared_ptr<InstanceObject>>(&target);
        if (held->use_count() > 1) {
            std::shared_ptr<InstanceObject> old(std::move(*held));
            MovePlainBytes(target, source);
            IQvMeasTypeEntry* entry = target.typeEntry_;
            target.typeEntry_ = std::exchange(source.typeEntry_, nullptr);
            old.reset();
            Release(entry);
            return target;
        }
    }
    return MoveAssignInGeneral(target, source);
}

Object& Object::MoveAssignInGeneral(Object& target, Object& source) noexcept {
    if (&target == &source)
        return target;
    const std::uint8_t to = HeldKindOf(target.manager_);
    const std::uint8_t from = HeldKindOf(source.manager_);
    if (to == HeldKind::Plain) {
        // The old value needs no destruction: the new one moves in.
        if (from != HeldKind::Own) {
            MovePlainBytes(target, source);
        } else {
            ClearStorage(&target);
            target.manager_ = &EmptyManager;
            source.Act(StorageAction::Move, &target);
        }
        IQvMeasTypeEntry* old = target.typeEntry_;
        target.typeEntry_ = std::exchange(source.typeEntry_, nullptr);
        Release(old);
        return target;
    }
    if (to != HeldKind::Own && from != HeldKind::Own) {
        // Both move as their bytes: the old value set aside, the new one
        // moved in, the old one destroyed, as installing it would.
        Object old;
        MovePlainBytes(old, target);
        MovePlainBytes(target, source);
        DestroyHeldValueOf(old, to);
        Release(target.typeEntry_);
        target.typeEntry_ = std::exchange(source.typeEntry_, nullptr);
        return target;
    }
    Object temporary;
    MoveIntoEmpty(temporary, source);
    InstallValue(target, temporary);
    if (&target == &source)
        return target;
    Release(target.typeEntry_);
    target.typeEntry_ = std::exchange(source.typeEntry_, nullptr);
    return target;
}

Result Object::BindTypeEntry(Object& object, IQvMeasTypeEntry* entry) {
    if (entry == nullptr)
        return Fail(ErrorCode::InvalidParameter, "Type is null.", QV_HERE);
    if (object.typeEntry_ != nullptr)
        return Fail(ErrorCode::InvalidState, "Object type already bound.", QV_HERE);
    object.typeEntry_ = entry;
    entry->QvAddRef();
    return Result();
}

IQvMeasTypeEntry** Object::GetTypeEntry(ITypeResolver* resolver) {
    Object* object = this;
    if (IsReference()) {
        object = FollowAll(this);
        resolver = nullptr;
    }
    if (object->typeEntry_ == nullptr)
        object->typeEntry_ = object->DeriveTypeEntry(resolver, false).Detach();
    return &object->typeEntry_;
}

// --- optional objects -------------------------------------------------------------------------

void ObjectOptional::Reset() noexcept {
    if (!engaged_)
        return;
    Object::ReplaceTypeEntry(object_, nullptr);
    Object::DestroyValue(object_);
    engaged_ = false;
}

void ObjectOptional::Emplace(Object&& value) noexcept {
    Reset();
    Object::MoveAssign(object_, value);
    engaged_ = true;
}

void ObjectOptional::MoveAssign(ObjectOptional& self, ObjectOptional& other) noexcept {
    if (&self == &other)
        return;
    if (!self.engaged_ && !other.engaged_)
        return;
    if (self.engaged_ && !other.engaged_) {
        self.Reset();
        return;
    }
    Object::MoveAssign(self.object_, other.object_);
    self.engaged_ = true;
}

}  // namespace QvMeasSrv
