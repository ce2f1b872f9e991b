// Storage managers and setters of arrays that own their elements.
#include "measlib/script/array_storage.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "measlib/model/type_entries.h"
#include "storage_internal.h"

namespace QvMeasSrv {

using namespace ScriptDetail;

const TypeTag kOwnedStructArrayTag{"OWNED STRUCT ARRAY"};

ResultOr<std::uint32_t> CheckedByteSize(std::uint64_t count, std::uint32_t elementSize) {
    const std::uint64_t bytes = count * elementSize;
    if ((elementSize != 0 && count > 0xFFFFFFFFull / elementSize) || bytes > 0xFFFFFFFFull) {
        return FailText(ErrorCode::Overflow,
                        "Array of " + std::to_string(count) + " elements of " + std::to_string(elementSize) +
                            " bytes exceeds 4294967295 bytes.",
                        QV_HERE);
    }
    return static_cast<std::uint32_t>(bytes);
}

namespace {

// A zero-filled buffer of `bytes` bytes with `bytes` copied from `source`
// (when not null); null for 0 bytes. `ok` is false when memory ran out.
void* MakeBuffer(std::uint32_t bytes, const void* source, bool& ok) noexcept {
    ok = true;
    if (bytes == 0)
        return nullptr;
    // Bytes about to be copied are not zero-filled first.
    void* buffer = source != nullptr ? std::malloc(bytes) : std::calloc(bytes, 1);
    if (buffer == nullptr) {
        ok = false;
        return nullptr;
    }
    if (source != nullptr)
        std::memcpy(buffer, source, bytes);
    return buffer;
}

Result OutOfMemory(const SourceLocation& where) {
    return Fail(ErrorCode::OutOfMemory, "Failed to allocate array buffer.", where);
}

std::uint64_t OwnedWord(TypeId element) noexcept {
    return (static_cast<std::uint64_t>(ElementDescriptor(element)) << LayoutBits::ElementShift) | 0x608020;
}

// One tag per element type and shape.
constexpr const char* kNames[14] = {"",     "BOOL",  "SINT",  "INT",  "DINT",  "LINT",    "USINT",
                                    "UINT", "UDINT", "ULINT", "REAL", "LREAL", "COMPLEX", "LCOMPLEX"};

template <TypeId T>
struct VectorKind {
    static const TypeTag tag;
};
template <TypeId T>
const TypeTag VectorKind<T>::tag{kNames[static_cast<int>(T)]};
template <TypeId T>
struct MatrixKind {
    static const TypeTag tag;
};
template <TypeId T>
const TypeTag MatrixKind<T>::tag{kNames[static_cast<int>(T)]};
template <TypeId T>
struct TensorKind {
    static const TypeTag tag;
};
template <TypeId T>
const TypeTag TensorKind<T>::tag{kNames[static_cast<int>(T)]};

template <TypeId T>
void* OwnedVectorManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info) {
    constexpr std::uint32_t size = ElementByteSizeConst(T);
    switch (action) {
        case StorageAction::TypeQuery: return tag == &VectorKind<T>::tag ? self->Storage() : nullptr;
        case StorageAction::Move: MoveBytes(self, other, &OwnedVectorManager<T>); return nullptr;
        case StorageAction::Copy: {
            const auto holder = LoadHolder<OwnedVectorHolder>(self);
            bool ok;
            void* buffer = MakeBuffer(holder.count * size, holder.data, ok);
            ClearStorage(other);
            if (!ok) {
                other->SetManager(&EmptyManager);
                return nullptr;
            }
            StoreHolder(other, OwnedVectorHolder{buffer, holder.count, 0});
            other->SetManager(&OwnedVectorManager<T>);
            return nullptr;
        }
        case StorageAction::Destroy:
            std::free(LoadHolder<OwnedVectorHolder>(self).data);
            ClearStorage(self);
            BecomeEmpty(self);
            return nullptr;
        case StorageAction::TypeTag: return const_cast<TypeTag*>(&VectorKind<T>::tag);
        case StorageAction::Layout: WriteLayout(info, OwnedWord(T)); return nullptr;
        case StorageAction::Sizes: WriteSizes(info, 16, size); return nullptr;
        case StorageAction::Dims:
            if (self != nullptr)
                WriteDims(info, 1, LoadHolder<OwnedVectorHolder>(self).count, 1, 1);
            return nullptr;
        case StorageAction::Data:
            if (self != nullptr)
                WriteData(info, self->Storage(), LoadHolder<OwnedVectorHolder>(self).data);
            return nullptr;
        default: return nullptr;
    }
}

template <TypeId T>
void* OwnedMatrixManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info) {
    constexpr std::uint32_t size = ElementByteSizeConst(T);
    switch (action) {
        case StorageAction::TypeQuery: return tag == &MatrixKind<T>::tag ? self->Storage() : nullptr;
        case StorageAction::Move: MoveBytes(self, other, &OwnedMatrixManager<T>); return nullptr;
        case StorageAction::Copy: {
            const auto holder = LoadHolder<OwnedMatrixHolder>(self);
            bool ok;
            void* buffer = MakeBuffer(holder.d0 * holder.d1 * size, holder.data, ok);
            ClearStorage(other);
            if (!ok) {
                other->SetManager(&EmptyManager);
                return nullptr;
            }
            StoreHolder(other, OwnedMatrixHolder{buffer, holder.d0, holder.d1});
            other->SetManager(&OwnedMatrixManager<T>);
            return nullptr;
        }
        case StorageAction::Destroy:
            std::free(LoadHolder<OwnedMatrixHolder>(self).data);
            ClearStorage(self);
            BecomeEmpty(self);
            return nullptr;
        case StorageAction::TypeTag: return const_cast<TypeTag*>(&MatrixKind<T>::tag);
        case StorageAction::Layout: WriteLayout(info, OwnedWord(T)); return nullptr;
        case StorageAction::Sizes: WriteSizes(info, 16, size); return nullptr;
        case StorageAction::Dims:
            if (self != nullptr) {
                const auto holder = LoadHolder<OwnedMatrixHolder>(self);
                WriteDims(info, 2, holder.d0, holder.d1, 1);
            }
            return nullptr;
        case StorageAction::Data:
            if (self != nullptr)
                WriteData(info, self->Storage(), LoadHolder<OwnedMatrixHolder>(self).data);
            return nullptr;
        default: return nullptr;
    }
}

template <TypeId T>
void* OwnedTensorManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info) {
    constexpr std::uint32_t size = ElementByteSizeConst(T);
    auto* record = self != nullptr ? static_cast<TensorRecord*>(LoadPointer(self)) : nullptr;
    switch (action) {
        case StorageAction::TypeQuery: return tag == &TensorKind<T>::tag ? record : nullptr;
        case StorageAction::HolderAddress: return self->Storage();
        case StorageAction::Move: MoveBytes(self, other, &OwnedTensorManager<T>); return nullptr;
        case StorageAction::Copy: {
            ClearStorage(other);
            other->SetManager(&EmptyManager);
            if (record == nullptr)
                return nullptr;
            auto* copy = new (std::nothrow) TensorRecord(*record);
            if (copy == nullptr)
                return nullptr;
            bool ok;
            copy->data = MakeBuffer(record->d0 * record->d1 * record->d2 * size, record->data, ok);
            if (!ok) {
                delete copy;
                return nullptr;
            }
            StorePointer(other, copy);
            other->SetManager(&OwnedTensorManager<T>);
            return nullptr;
        }
        case StorageAction::Destroy:
            if (record != nullptr) {
                std::free(record->data);
                delete record;
            }
            ClearStorage(self);
            BecomeEmpty(self);
            return nullptr;
        case StorageAction::TypeTag: return const_cast<TypeTag*>(&TensorKind<T>::tag);
        default: break;
    }
    if (record == nullptr)
        return nullptr;
    switch (action) {
        case StorageAction::Layout: WriteLayout(info, OwnedWord(T)); break;
        case StorageAction::Sizes: WriteSizes(info, 24, size); break;
        case StorageAction::Dims: WriteDims(info, 3, record->d0, record->d1, record->d2); break;
        case StorageAction::Data: WriteData(info, record, record->data); break;
        default: break;
    }
    return nullptr;
}

template <TypeId T>
struct VectorFamily {
    static constexpr StorageManager kManager = &OwnedVectorManager<T>;
    static const TypeTag* Tag() { return &VectorKind<T>::tag; }
};
template <TypeId T>
struct MatrixFamily {
    static constexpr StorageManager kManager = &OwnedMatrixManager<T>;
    static const TypeTag* Tag() { return &MatrixKind<T>::tag; }
};
template <TypeId T>
struct TensorFamily {
    static constexpr StorageManager kManager = &OwnedTensorManager<T>;
    static const TypeTag* Tag() { return &TensorKind<T>::tag; }
};

template <template <TypeId> class K>
StorageManager ManagerOf(TypeId element) noexcept {
    switch (element) {
#define QV_SCRIPT_CASE(T) \
    case TypeId::T: return K<TypeId::T>::kManager;
        QV_SCRIPT_CASE(BOOL)
        QV_SCRIPT_CASE(SINT)
        QV_SCRIPT_CASE(INT)
        QV_SCRIPT_CASE(DINT)
        QV_SCRIPT_CASE(LINT)
        QV_SCRIPT_CASE(USINT)
        QV_SCRIPT_CASE(UINT)
        QV_SCRIPT_CASE(UDINT)
        QV_SCRIPT_CASE(ULINT)
        QV_SCRIPT_CASE(REAL)
        QV_SCRIPT_CASE(LREAL)
        QV_SCRIPT_CASE(COMPLEX)
        QV_SCRIPT_CASE(LCOMPLEX)
#undef QV_SCRIPT_CASE
        default: return nullptr;
    }
}

template <template <TypeId> class K>
const TypeTag* TagOf(TypeId element) noexcept {
    switch (element) {
#define QV_SCRIPT_CASE(T) \
    case TypeId::T: return K<TypeId::T>::Tag();
        QV_SCRIPT_CASE(BOOL)
        QV_SCRIPT_CASE(SINT)
        QV_SCRIPT_CASE(INT)
        QV_SCRIPT_CASE(DINT)
        QV_SCRIPT_CASE(LINT)
        QV_SCRIPT_CASE(USINT)
        QV_SCRIPT_CASE(UINT)
        QV_SCRIPT_CASE(UDINT)
        QV_SCRIPT_CASE(ULINT)
        QV_SCRIPT_CASE(REAL)
        QV_SCRIPT_CASE(LREAL)
        QV_SCRIPT_CASE(COMPLEX)
        QV_SCRIPT_CASE(LCOMPLEX)
#undef QV_SCRIPT_CASE
        default: return nullptr;
    }
}

void* StructArrayManagerImpl(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info) {
    switch (action) {
        case StorageAction::TypeQuery: return tag == &kOwnedStructArrayTag ? self->Storage() : nullptr;
        case StorageAction::Move: {
            StoreHolder(other, LoadHolder<StructArrayHolder>(self));
            other->SetManager(&OwnedStructArrayManager);
            StoreHolder(self, StructArrayHolder{nullptr, 1, 0});
            ClearStorage(self);
            BecomeEmpty(self);
            return nullptr;
        }
        case StorageAction::Copy: {
            const auto holder = LoadHolder<StructArrayHolder>(self);
            const std::uint64_t bytes = static_cast<std::uint64_t>(holder.elementSize) * holder.count;
            bool ok = bytes <= 0xFFFFFFFFull;
            void* buffer = ok ? MakeBuffer(static_cast<std::uint32_t>(bytes), holder.data, ok) : nullptr;
            ClearStorage(other);
            if (!ok) {
                other->SetManager(&EmptyManager);
                return nullptr;
            }
            StoreHolder(other, StructArrayHolder{buffer, holder.elementSize, holder.count});
            other->SetManager(&OwnedStructArrayManager);
            return nullptr;
        }
        case StorageAction::Destroy:
            std::free(LoadHolder<StructArrayHolder>(self).data);
            ClearStorage(self);
            BecomeEmpty(self);
            return nullptr;
        case StorageAction::TypeTag: return const_cast<TypeTag*>(&kOwnedStructArrayTag);
        case StorageAction::Layout: WriteLayout(info, 0x608020); return nullptr;
        case StorageAction::Sizes:
            if (self != nullptr)
                WriteSizes(info, 16, LoadHolder<StructArrayHolder>(self).elementSize);
            return nullptr;
        case StorageAction::Dims:
            if (self != nullptr)
                WriteDims(info, 1, LoadHolder<StructArrayHolder>(self).count, 1, 1);
            return nullptr;
        case StorageAction::Data:
            if (self != nullptr)
                WriteData(info, self->Storage(), LoadHolder<StructArrayHolder>(self).data);
            return nullptr;
        default: return nullptr;
    }
}

}  // namespace

void* OwnedStructArrayManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info) {
    return StructArrayManagerImpl(action, self, other, tag, info);
}

StorageManager OwnedVectorManagerFor(TypeId element) noexcept { return ManagerOf<VectorFamily>(element); }
StorageManager OwnedMatrixManagerFor(TypeId element) noexcept { return ManagerOf<MatrixFamily>(element); }
StorageManager OwnedTensorManagerFor(TypeId element) noexcept { return ManagerOf<TensorFamily>(element); }
const TypeTag* OwnedVectorTagFor(TypeId element) noexcept { return TagOf<VectorFamily>(element); }
const TypeTag* OwnedMatrixTagFor(TypeId element) noexcept { return TagOf<MatrixFamily>(element); }
const TypeTag* OwnedTensorTagFor(TypeId element) noexcept { return TagOf<TensorFamily>(element); }

// --- setters ---------------------------------------------------------------------------------

Result Object::SetOwnedVector(Object& target, TypeId element, const void* data, std::uint32_t count,
                              IQvMeasTypeEntry* entry) {
    StorageManager manager = OwnedVectorManagerFor(element);
    if (manager == nullptr)
        return Fail(ErrorCode::InvalidParameter, "Invalid element type id.", QV_HERE);
    QV_TRY_ASSIGN(const std::uint32_t bytes, CheckedByteSize(count, ElementByteSize(element)));
    bool ok;
    void* buffer = MakeBuffer(bytes, data, ok);
    if (!ok)
        return OutOfMemory(QV_HERE);
    Object temporary;
    StoreHolder(&temporary, OwnedVectorHolder{buffer, count, 0});
    temporary.SetManager(manager);
    InstallValue(target, temporary);
    ReplaceTypeEntry(target, entry);
    return Result();
}

Result Object::SetOwnedMatrix(Object& target, TypeId element, const void* data, std::uint32_t d0, std::uint32_t d1,
                              IQvMeasTypeEntry* entry) {
    StorageManager manager = OwnedMatrixManagerFor(element);
    if (manager == nullptr)
        return Fail(ErrorCode::InvalidParameter, "Invalid element type id.", QV_HERE);
    QV_TRY_ASSIGN(const std::uint32_t bytes,
                  CheckedByteSize(static_cast<std::uint64_t>(d0) * d1, ElementByteSize(element)));
    bool ok;
    void* buffer = MakeBuffer(bytes, data, ok);
    if (!ok)
        return OutOfMemory(QV_HERE);
    Object temporary;
    StoreHolder(&temporary, OwnedMatrixHolder{buffer, d0, d1});
    temporary.SetManager(manager);
    InstallValue(target, temporary);
    ReplaceTypeEntry(target, entry);
    return Result();
}

Result Object::SetOwnedTensor(Object& target, TypeId element, const TensorRecord& source) {
    StorageManager manager = OwnedTensorManagerFor(element);
    if (manager == nullptr)
        return Fail(ErrorCode::InvalidParameter, "Invalid element type id.", QV_HERE);
    QV_TRY_ASSIGN(
        const std::uint32_t bytes,
        CheckedByteSize(static_cast<std::uint64_t>(source.d0) * source.d1 * source.d2, ElementByteSize(element)));
    auto* record = new (std::nothrow) TensorRecord();
    if (record == nullptr)
        return OutOfMemory(QV_HERE);
    bool ok;
    record->data = MakeBuffer(bytes, source.data, ok);
    if (!ok) {
        delete record;
        return OutOfMemory(QV_HERE);
    }
    record->d0 = source.d0;
    record->d1 = source.d1;
    record->d2 = source.d2;
    Object temporary;
    StorePointer(&temporary, record);
    temporary.SetManager(manager);
    InstallValue(target, temporary);
    return Result();
}

Result Object::SetOwnedStructArray(Object& target, StructArrayBuffer& buffer, IQvMeasTypeEntry* entry) {
    Object temporary;
    StoreHolder(&temporary, StructArrayHolder{buffer.data, buffer.elementSize, buffer.count});
    temporary.SetManager(&OwnedStructArrayManager);
    buffer = StructArrayBuffer{};
    InstallValue(target, temporary);
    ReplaceTypeEntry(target, entry);
    return Result();
}

std::shared_ptr<Object> MakeSharedObject(const Object& object) {
    // Object's destructor releases the type entry first, then the value.
    return std::make_shared<Object>(object);
}

}  // namespace QvMeasSrv
