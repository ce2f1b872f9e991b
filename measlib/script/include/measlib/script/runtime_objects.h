// How the interpreter holds its own kinds of value in an Object: status
// values, named object tables, classes, instances, bound methods and
// closures, each with its own storage manager and tag.
#pragma once

#include <cstring>
#include <memory>
#include <new>

#include "measlib/foundation/result.h"
#include "measlib/script/object.h"

namespace QvMeasSrv {

struct StatusRecord;
struct NamedObjectTable;
class ClassObject;
class InstanceObject;
class BoundMethodObject;
struct ClosureRecord;

extern const TypeTag kStatusRecordTag;
extern const TypeTag kNamedObjectTableTag;
extern const TypeTag kClassValueTag;
extern const TypeTag kInstanceValueTag;
extern const TypeTag kBoundMethodValueTag;
extern const TypeTag kClosureValueTag;

void* StatusRecordManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info);
void* NamedObjectTableManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info);
void* ClassValueManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info);
void* InstanceValueManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info);
void* BoundMethodValueManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info);
void* ClosureValueManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info);

// Value builders: each replaces the target's value (the old one destroyed)
// and its type entry.
Result SetStatusValue(Object& target, StatusRecord&& record, IQvMeasTypeEntry* entry = nullptr);
Result SetNamedObjectTable(Object& target, NamedObjectTable&& table);
Result SetClassValue(Object& target, std::shared_ptr<ClassObject> klass, IQvMeasTypeEntry* entry = nullptr);
Result SetInstanceValue(Object& target, std::shared_ptr<InstanceObject> instance, IQvMeasTypeEntry* entry = nullptr);
Result SetBoundMethodValue(Object& target, std::shared_ptr<BoundMethodObject> method,
                           IQvMeasTypeEntry* entry = nullptr);
Result SetClosureValue(Object& target, ClosureRecord&& closure, IQvMeasTypeEntry* entry = nullptr);

// The record or shared object held by a value (after following a
// reference), or null.
StatusRecord* GetStatusRecord(const Object& object) noexcept;
NamedObjectTable* GetNamedObjectTable(const Object& object) noexcept;
std::shared_ptr<ClassObject>* GetClassValue(const Object& object) noexcept;
std::shared_ptr<InstanceObject>* GetInstanceValue(const Object& object) noexcept;
std::shared_ptr<BoundMethodObject>* GetBoundMethodValue(const Object& object) noexcept;
ClosureRecord* GetClosureValue(const Object& object) noexcept;
// The shared record of the closure the object itself holds (no reference
// followed), told by its manager alone; null for any other value.
inline std::shared_ptr<ClosureRecord>* PeekClosureShare(const Object& object) noexcept {
    if (object.Manager() != &ClosureValueManager)
        return nullptr;
    return std::launder(
        reinterpret_cast<std::shared_ptr<ClosureRecord>*>(const_cast<unsigned char*>(object.Storage())));
}
// The closure the object itself holds (no reference followed); null for
// any other value.
inline const ClosureRecord* PeekClosureValue(const Object& object) noexcept {
    const std::shared_ptr<ClosureRecord>* shared = PeekClosureShare(object);
    return shared != nullptr ? shared->get() : nullptr;
}
// The same for an instance and a bound method.
inline std::shared_ptr<InstanceObject>* PeekInstanceValue(const Object& object) noexcept {
    if (object.Manager() != &InstanceValueManager)
        return nullptr;
    return std::launder(
        reinterpret_cast<std::shared_ptr<InstanceObject>*>(const_cast<unsigned char*>(object.Storage())));
}
inline std::shared_ptr<BoundMethodObject>* PeekBoundMethodValue(const Object& object) noexcept {
    if (object.Manager() != &BoundMethodValueManager)
        return nullptr;
    return std::launder(
        reinterpret_cast<std::shared_ptr<BoundMethodObject>*>(const_cast<unsigned char*>(object.Storage())));
}

}  // namespace QvMeasSrv
