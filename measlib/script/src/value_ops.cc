// Storage of REGEX and GLOB values.
#include "measlib/script/value_ops.h"

#include <new>
#include <utility>

#include "storage_internal.h"

namespace QvMeasSrv {

using namespace ScriptDetail;

// Stores compiled expressions and glob matchers in script objects, each through a manager function
// that carries out every storage action. A Regex lives directly in the object's bytes, while a
// GlobMatcher lives on the heap with only its pointer in the object. The setters build the value
// in a temporary object, attach the manager and install the result in the target. The getters send
// a TypeQuery with a tag and get null if the object holds something else.
const TypeTag kRegexTag{"REGEX"};
const TypeTag kGlobTag{"GLOB"};

// RegexManager constructs the value straight in the object's storage and reports 16 bytes, so a
// larger Regex must stop the build.
static_assert(sizeof(Regex) == 16, "a compiled expression fits the inline storage");
static_assert(sizeof(GlobMatcher) >= kGlobRecordSize, "the reported record size lies inside the record");

void* RegexManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info) {
    switch (action) {
        // Tags are compared by address, so the text inside a tag plays no part in telling types
        // apart.
        case StorageAction::TypeQuery: return tag == &kRegexTag ? self->Storage() : nullptr;
        case StorageAction::Move: {
            Regex* source = InlineValue<Regex>(self);
            ::new (static_cast<void*>(other->Storage())) Regex(std::move(*source));
            other->SetManager(&RegexManager);
            // The storage is raw bytes, so the moved-from Regex must be destroyed by hand.
            // Emptying the object afterwards keeps a later Destroy from running the destructor
            // again.
            source->~Regex();
            ClearStorage(self);
            BecomeEmpty(self);
            return nullptr;
        }
        case StorageAction::Copy:
            ::new (static_cast<void*>(other->Storage())) Regex(*InlineValue<Regex>(self));
            // The manager is set only once the copy exists, so other is not marked as a Regex if
            // the constructor throws.
            other->SetManager(&RegexManager);
            return nullptr;
        case StorageAction::Destroy:
            InlineValue<Regex>(self)->~Regex();
            ClearStorage(self);
            BecomeEmpty(self);
            return nullptr;
        case StorageAction::TypeTag: return const_cast<TypeTag*>(&kRegexTag);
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

void* GlobManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info) {
    // Some actions, such as TypeTag, need no object, so self may be null here.
    auto* record = self != nullptr ? static_cast<GlobMatcher*>(LoadPointer(self)) : nullptr;
    switch (action) {
        case StorageAction::TypeQuery: return tag == &kGlobTag ? record : nullptr;
        case StorageAction::HolderAddress: return self->Storage();
        // Only the pointer changes hands, so the record keeps its address and passes to the new
        // owner.
        case StorageAction::Move: MoveBytes(self, other, &GlobManager); return nullptr;
        case StorageAction::Copy: {
            // The target is made empty first. If there is no record, or the allocation throws, it
            // stays an empty object and holds no stray pointer.
            ClearStorage(other);
            other->SetManager(&EmptyManager);
            if (record == nullptr)
                return nullptr;
            auto* copy = new GlobMatcher(*record);
            StorePointer(other, copy);
            other->SetManager(&GlobManager);
            return nullptr;
        }
        case StorageAction::Destroy:
            delete record;
            ClearStorage(self);
            BecomeEmpty(self);
            return nullptr;
        case StorageAction::TypeTag: return const_cast<TypeTag*>(&kGlobTag);
        default: break;
    }
    // The remaining actions describe the record, so without one they leave info untouched.
    if (record == nullptr)
        return nullptr;
    switch (action) {
        case StorageAction::Layout: WriteLayout(info, 0x20008020); break;
        case StorageAction::Sizes: WriteSizes(info, kGlobRecordSize, kGlobRecordSize); break;
        case StorageAction::Dims: WriteScalarDims(info); break;
        case StorageAction::Data: WriteData(info, record, record); break;
        default: break;
    }
    return nullptr;
}

Object& Object::SetGlob(Object& target, const GlobMatcher& matcher) {
    Object temporary;
    // The matcher is copied, so the caller keeps its own, and the temporary's manager becomes
    // responsible for the new record.
    StorePointer(&temporary, new GlobMatcher(matcher));
    temporary.SetManager(&GlobManager);
    InstallValue(target, temporary);
    return target;
}

Result Object::AssignGlob(Object& target, const GlobMatcher& matcher, IQvMeasTypeEntry* entry) {
    // A reference is followed first, so the object it refers to gets the value. SetGlob and
    // SetRegex install into the object they are given.
    Object* object = Deref(&target);
    SetGlob(*object, matcher);
    ReplaceTypeEntry(*object, entry);
    return Result();
}

Result Object::SetRegex(Object& target, const Regex& regex, IQvMeasTypeEntry* entry) {
    Object temporary;
    ::new (static_cast<void*>(temporary.Storage())) Regex(regex);
    temporary.SetManager(&RegexManager);
    InstallValue(target, temporary);
    ReplaceTypeEntry(target, entry);
    return Result();
}

const Regex* Object::GetRegex() const noexcept {
    // The pointer leads into the object's own storage and is valid only while the object keeps
    // this value.
    return static_cast<const Regex*>(Deref(this)->Act(StorageAction::TypeQuery, nullptr, &kRegexTag));
}

const GlobMatcher* Object::GetGlob() const noexcept {
    return static_cast<const GlobMatcher*>(Deref(this)->Act(StorageAction::TypeQuery, nullptr, &kGlobTag));
}

}  // namespace QvMeasSrv
