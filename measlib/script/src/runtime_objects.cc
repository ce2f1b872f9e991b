// Storage managers of the interpreter's own kinds of value: status values,
// named object tables, classes, instances, bound methods and closures.
#include "measlib/script/runtime_objects.h"

#include <new>
#include <utility>

#include "measlib/script/class_objects.h"
#include "measlib/script/value_stack.h"
#include "storage_internal.h"

namespace QvMeasSrv {

using namespace ScriptDetail;

// Gives the interpreter's own values their storage behaviour. A setter builds a value in a
// temporary Object, first the bytes and then the manager, and has it installed in the target
// together with a type entry; from then on that manager answers the storage actions asked of the
// object. Status records and named object tables are boxed on the heap, so a copy makes a new
// record, while closures, classes, instances and bound methods keep a shared_ptr inline, so a copy
// adds an owner. A getter follows references first, then tells the kind by the address of a tag or
// of a manager.
const TypeTag kStatusRecordTag{"STATUS RECORD"};
const TypeTag kNamedObjectTableTag{"NAMED OBJECT TABLE"};
const TypeTag kClassValueTag{"CLASS"};
const TypeTag kInstanceValueTag{"INSTANCE"};
const TypeTag kBoundMethodValueTag{"BOUND METHOD"};
const TypeTag kClosureValueTag{"CLOSURE"};

// The managers answer a Sizes request with these constants and not with sizeof, so adding a field
// to a record leaves the reported size as it was. A constant raised past its record stops the
// build here.
static_assert(sizeof(StatusRecord) >= kStatusRecordSize, "the reported record size lies inside the record");
static_assert(sizeof(NamedObjectTable) >= kNamedObjectTableSize, "the reported record size lies inside the record");

namespace {

// A record on the heap, owned by one object; copying makes a new record.
template <class Record, const TypeTag* Tag, std::uint64_t Word, std::uint32_t Size>
void* BoxManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info) {
    // Loaded before the switch because several actions need it. A null `self` is allowed for
    // questions about the kind alone, such as TypeTag; the actions that move, copy or destroy need
    // a real object.
    auto* record = self != nullptr ? static_cast<Record*>(LoadPointer(self)) : nullptr;
    switch (action) {
        case StorageAction::TypeQuery: return tag == Tag ? record : nullptr;
        // The address of the word that holds the record pointer, whereas TypeQuery gives the
        // record itself.
        case StorageAction::HolderAddress: return self->Storage();
        case StorageAction::Move: MoveBytes(self, other, self->Manager()); return nullptr;
        case StorageAction::Copy:
            // The target is made a valid empty object before the allocation. If `new Record` or
            // the record's copy constructor throws, `other` holds no half-made value, and if there
            // is no record to copy it simply stays empty.
            ClearStorage(other);
            other->SetManager(&EmptyManager);
            if (record != nullptr) {
                StorePointer(other, new Record(*record));
                other->SetManager(self->Manager());
            }
            return nullptr;
        case StorageAction::Destroy:
            // Deleting a null record does nothing, so a box without a record can be destroyed too.
            // The word is cleared afterwards so that no stale address stays behind.
            delete record;
            ClearStorage(self);
            BecomeEmpty(self);
            return nullptr;
        case StorageAction::TypeTag: return const_cast<TypeTag*>(Tag);
        default: break;
    }
    // The remaining actions describe the record. Without one they return with `info` unwritten, so
    // a caller has to preset what it passes.
    if (record == nullptr)
        return nullptr;
    switch (action) {
        case StorageAction::Layout: WriteLayout(info, Word); break;
        case StorageAction::Sizes: WriteSizes(info, Size, Size); break;
        case StorageAction::Dims: WriteScalarDims(info); break;
        case StorageAction::Data: WriteData(info, record, record); break;
        default: break;
    }
    return nullptr;
}

// Move, Copy and Destroy of a shared pointer held inline: copying adds an
// owner.
template <class Pointer>
[[gnu::always_inline]] inline void SharedPointerAction(StorageAction action, Object* self, Object* other) {
    // The bytes must already hold a live Pointer, even if a null one: each branch below copies,
    // moves from or destroys it as a C++ object.
    Pointer* held = InlineValue<Pointer>(self);
    if (action == StorageAction::Copy) {
        ::new (static_cast<void*>(other->Storage())) Pointer(*held);
        other->SetManager(self->Manager());
        return;
    }
    // Move has no return of its own. After the new owner is constructed it runs on into the
    // Destroy steps, which end the life of the moved-from, now null, pointer and empty `self`; the
    // owner count is the same before and after.
    if (action == StorageAction::Move) {
        ::new (static_cast<void*>(other->Storage())) Pointer(std::move(*held));
        other->SetManager(self->Manager());
    }
    held->~Pointer();
    ClearStorage(self);
    BecomeEmpty(self);
}

// A shared pointer held inline; copying adds an owner.
template <class T, const TypeTag* Tag>
void* SharedManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info) {
    using Pointer = std::shared_ptr<T>;
    switch (action) {
        // Answers with the address of the shared_ptr, not of the T it points to. Callers can thus
        // take a further share, but must cast the result to `std::shared_ptr<T>*`.
        case StorageAction::TypeQuery: return tag == Tag ? self->Storage() : nullptr;
        case StorageAction::Move:
        case StorageAction::Copy:
        case StorageAction::Destroy: SharedPointerAction<Pointer>(action, self, other); return nullptr;
        case StorageAction::TypeTag: return const_cast<TypeTag*>(Tag);
        case StorageAction::Layout: WriteLayout(info, 0x20008020); return nullptr;
        case StorageAction::Sizes: WriteSizes(info, 16, 16); return nullptr;
        case StorageAction::Dims: WriteScalarDims(info); return nullptr;
        case StorageAction::Data:
            if (self != nullptr)
                WriteData(info, self->Storage(), self->Storage());
            return nullptr;
        default: return nullptr;
    }
}

template <class Record>
Result InstallBox(Object& target, Record* record, StorageManager manager, IQvMeasTypeEntry* entry) {
    // The value is completed in a temporary before the target is touched. The manager goes in
    // after the pointer, since from that moment the temporary counts as the owner of `record`.
    Object temporary;
    StorePointer(&temporary, record);
    temporary.SetManager(manager);
    Object::InstallValue(target, temporary);
    Object::ReplaceTypeEntry(target, entry);
    return Result();
}

template <class T>
Result InstallShared(Object& target, std::shared_ptr<T>&& pointer, StorageManager manager, IQvMeasTypeEntry* entry) {
    // Storage is raw bytes, so the shared_ptr is constructed in place and not assigned. Setting
    // the manager first would let it treat bytes as a pointer that does not exist yet.
    Object temporary;
    ::new (static_cast<void*>(temporary.Storage())) std::shared_ptr<T>(std::move(pointer));
    temporary.SetManager(manager);
    Object::InstallValue(target, temporary);
    Object::ReplaceTypeEntry(target, entry);
    return Result();
}

template <class T>
T* Query(const Object& object, const TypeTag* tag) noexcept {
    // A manager returns null for a tag that is not its own, which makes this both the type test
    // and the access. The cast is unchecked: T has to be what the manager behind `tag` returns for
    // a TypeQuery.
    return static_cast<T*>(Object::Deref(&object)->Act(StorageAction::TypeQuery, nullptr, tag));
}

}  // namespace

void* StatusRecordManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info) {
    return BoxManager<StatusRecord, &kStatusRecordTag, 0x20008020, kStatusRecordSize>(action, self, other, tag, info);
}

void* NamedObjectTableManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info) {
    return BoxManager<NamedObjectTable, &kNamedObjectTableTag, 0x20000020, kNamedObjectTableSize>(action, self, other,
                                                                                                  tag, info);
}

// A closure's record, shared by the values that hold it: nothing changes a
// record once made (its function and the captured variables it names stay
// the same), so a copy adds an owner rather than a record. It answers as
// the record it holds (its layout word, sizes and data).
void* ClosureValueManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info) {
    using Pointer = std::shared_ptr<ClosureRecord>;
    // Only the address is taken here, no share. A Destroy below may free the record, and the code
    // returns at once without using it again.
    ClosureRecord* record = self != nullptr ? InlineValue<Pointer>(self)->get() : nullptr;
    switch (action) {
        // Unlike SharedManager, this gives the record and not the shared_ptr, so GetClosureValue
        // can cast straight to ClosureRecord.
        case StorageAction::TypeQuery: return tag == &kClosureValueTag ? record : nullptr;
        case StorageAction::HolderAddress: return self->Storage();
        case StorageAction::Move:
        case StorageAction::Copy:
        case StorageAction::Destroy: SharedPointerAction<Pointer>(action, self, other); return nullptr;
        case StorageAction::TypeTag: return const_cast<TypeTag*>(&kClosureValueTag);
        default: break;
    }
    if (record == nullptr)
        return nullptr;
    switch (action) {
        case StorageAction::Layout: WriteLayout(info, 0x20008020); break;
        case StorageAction::Sizes: WriteSizes(info, sizeof(ClosureRecord), sizeof(ClosureRecord)); break;
        case StorageAction::Dims: WriteScalarDims(info); break;
        case StorageAction::Data: WriteData(info, record, record); break;
        default: break;
    }
    return nullptr;
}

void* ClassValueManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info) {
    return SharedManager<ClassObject, &kClassValueTag>(action, self, other, tag, info);
}

void* InstanceValueManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info) {
    return SharedManager<InstanceObject, &kInstanceValueTag>(action, self, other, tag, info);
}

void* BoundMethodValueManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info) {
    return SharedManager<BoundMethodObject, &kBoundMethodValueTag>(action, self, other, tag, info);
}

Result SetStatusValue(Object& target, StatusRecord&& record, IQvMeasTypeEntry* entry) {
    return InstallBox(target, new StatusRecord(std::move(record)), &StatusRecordManager, entry);
}

Result SetNamedObjectTable(Object& target, NamedObjectTable&& table) {
    // Takes no entry from the caller: the one the target has before the install is passed back in,
    // so storing a table does not change the declared type.
    return InstallBox(target, new NamedObjectTable(std::move(table)), &NamedObjectTableManager, target.TypeEntry());
}

Result SetClosureValue(Object& target, ClosureRecord&& closure, IQvMeasTypeEntry* entry) {
    // The closure is moved into one shared record here; later copies of the value add owners to
    // that record.
    return InstallShared(target, std::make_shared<ClosureRecord>(std::move(closure)), &ClosureValueManager, entry);
}

// The pointer is taken by value and moved on, so a caller that passes an lvalue keeps its own
// share. A null pointer is not turned away: the value then has the class manager but no class.
Result SetClassValue(Object& target, std::shared_ptr<ClassObject> klass, IQvMeasTypeEntry* entry) {
    return InstallShared(target, std::move(klass), &ClassValueManager, entry);
}

Result SetInstanceValue(Object& target, std::shared_ptr<InstanceObject> instance, IQvMeasTypeEntry* entry) {
    return InstallShared(target, std::move(instance), &InstanceValueManager, entry);
}

Result SetBoundMethodValue(Object& target, std::shared_ptr<BoundMethodObject> method, IQvMeasTypeEntry* entry) {
    return InstallShared(target, std::move(method), &BoundMethodValueManager, entry);
}

StatusRecord* GetStatusRecord(const Object& object) noexcept { return Query<StatusRecord>(object, &kStatusRecordTag); }
NamedObjectTable* GetNamedObjectTable(const Object& object) noexcept {
    return Query<NamedObjectTable>(object, &kNamedObjectTableTag);
}
// A class, an instance and a bound method each have one manager, the only
// one that answers their tag: it tells them without a call.
std::shared_ptr<ClassObject>* GetClassValue(const Object& object) noexcept {
    // References are followed first, as the manager of a reference is not the one of the value it
    // leads to.
    const Object* held = Object::Deref(&object);
    if (held->Manager() != &ClassValueManager)
        return nullptr;
    // The shared_ptr was constructed inside a byte array, hence the launder. A non-null result
    // proves only the kind of value; the shared_ptr found there may itself be null.
    return std::launder(reinterpret_cast<std::shared_ptr<ClassObject>*>(const_cast<unsigned char*>(held->Storage())));
}
std::shared_ptr<InstanceObject>* GetInstanceValue(const Object& object) noexcept {
    // The peek is handed an object with its references already followed, as in
    // GetBoundMethodValue.
    return PeekInstanceValue(*Object::Deref(&object));
}
std::shared_ptr<BoundMethodObject>* GetBoundMethodValue(const Object& object) noexcept {
    return PeekBoundMethodValue(*Object::Deref(&object));
}
ClosureRecord* GetClosureValue(const Object& object) noexcept {
    return Query<ClosureRecord>(object, &kClosureValueTag);
}

}  // namespace QvMeasSrv
