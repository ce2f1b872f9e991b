// Storage managers and setters of element references, views, object
// references and the result holder.
#include "measlib/script/view_storage.h"

#include <cstring>
#include <new>
#include <utility>

#include "measlib/script/array_storage.h"
#include "storage_internal.h"

namespace QvMeasSrv {

using namespace ScriptDetail;

// Lets script objects refer to data they do not own: single elements, vectors, matrices, tensors,
// struct arrays, text and other objects. Each kind has a manager function that moves, copies,
// destroys and describes the holder, and a separate tag for its read-only form. Setters choose the
// manager, fill a small holder and pass it to InstallHolder, which also sets the type entry. The
// result holder is the exception, as it stores a Result of its own in the object.
const TypeTag kStructArrayViewTag{"STRUCT ARRAY VIEW"};
const TypeTag kReadOnlyStructArrayViewTag{"READ-ONLY STRUCT ARRAY VIEW"};
const TypeTag kStringViewTag{"STRING VIEW"};
const TypeTag kReadOnlyStringViewTag{"READ-ONLY STRING VIEW"};
const TypeTag kWstringViewTag{"WSTRING VIEW"};
const TypeTag kReadOnlyWstringViewTag{"READ-ONLY WSTRING VIEW"};
const TypeTag kObjectReferenceTag{"OBJECT REFERENCE"};
const TypeTag kResultHolderTag{"RESULT"};

namespace {

constexpr std::uint64_t kReadOnlyBit = LayoutBits::ReadOnlyTarget;

// Moves the element's descriptor to its place in the layout word, where the managers combine it
// with fixed bits and the read-only bit.
std::uint64_t Descriptor(TypeId type) noexcept {
    return static_cast<std::uint64_t>(ElementDescriptor(type)) << LayoutBits::ElementShift;
}

// The address comes first because the manager reads the data address with LoadPointer from the
// start of the storage, as it does for the other inline views.
struct TextViewHolder {
    const void* data;
    std::uint64_t length;
};

// One tag per family member.
enum class Shape { ElementReference, Vector, Matrix, Tensor };

// Each combination of shape, element type and access gets its own static tag. The texts repeat, so
// only the address of a tag tells the kinds apart.
template <Shape S, TypeId T, bool RO>
struct ViewKind {
    static const TypeTag tag;
};
template <Shape S, TypeId T, bool RO>
const TypeTag ViewKind<S, T, RO>::tag{RO ? "READ-ONLY VIEW" : "VIEW"};

template <Shape S, TypeId T, bool RO>
void* ViewManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info) {
    constexpr StorageManager manager = &ViewManager<S, T, RO>;
    constexpr std::uint32_t size = ElementByteSizeConst(T);
    constexpr bool kTensor = S == Shape::Tensor;
    const TypeTag* own = &ViewKind<S, T, RO>::tag;
    // A tensor view is kept as a heap record with its pointer in the object. The other shapes lie
    // in the object's storage itself.
    auto* record = kTensor && self != nullptr ? static_cast<TensorRecord*>(LoadPointer(self)) : nullptr;
    switch (action) {
        case StorageAction::TypeQuery:
            if (tag != own)
                return nullptr;
            return kTensor ? static_cast<void*>(record) : static_cast<void*>(self->Storage());
        case StorageAction::HolderAddress: return kTensor ? self->Storage() : nullptr;
        // Moving the bytes is enough for tensors too: the record pointer goes to the new object,
        // which then has to delete it.
        case StorageAction::Move: MoveBytes(self, other, manager); return nullptr;
        case StorageAction::Copy:
            if constexpr (kTensor) {
                // The record is duplicated so that each object deletes its own, but the elements
                // are not: both views refer to the same data. The target is emptied first, so it
                // stays empty if there is no record or no memory.
                ClearStorage(other);
                other->SetManager(&EmptyManager);
                if (record == nullptr)
                    return nullptr;
                auto* copy = new (std::nothrow) TensorRecord(*record);
                if (copy == nullptr)
                    return nullptr;
                StorePointer(other, copy);
                other->SetManager(manager);
            } else {
                CopyBytes(self, other, manager);
            }
            return nullptr;
        case StorageAction::Destroy:
            // Only the tensor's record is deleted. The elements belong to somebody else and are
            // left alone in every shape.
            if constexpr (kTensor)
                delete record;
            ClearStorage(self);
            BecomeEmpty(self);
            return nullptr;
        case StorageAction::TypeTag: return const_cast<TypeTag*>(own);
        default: break;
    }
    // The actions below write to info, and for tensors read the record, so both must exist.
    if (self == nullptr || info == nullptr || (kTensor && record == nullptr))
        return nullptr;
    const std::uint64_t ro = RO ? kReadOnlyBit : 0;
    switch (action) {
        case StorageAction::Layout:
            WriteLayout(
                info, S == Shape::ElementReference ? (Descriptor(T) | 0x60E080 | ro) : (Descriptor(T) | 0x64C020 | ro));
            break;
        case StorageAction::Sizes:
            // The first number is the size of the holder, the second that of one element. An
            // element reference holds an address of 8 bytes, vector and matrix views take 16 and a
            // tensor record 24.
            WriteSizes(info, S == Shape::ElementReference ? 8 : (kTensor ? 24 : 16), size);
            break;
        case StorageAction::Dims:
            if constexpr (S == Shape::ElementReference) {
                WriteScalarDims(info);
            } else if constexpr (S == Shape::Vector) {
                // Dimensions that are not used are reported as 1: a vector of 5 gives rank 1 with
                // 5, 1, 1, and a matrix of 2 by 3 gives rank 2 with 2, 3, 1.
                WriteDims(info, 1, LoadHolder<VectorView>(self).count, 1, 1);
            } else if constexpr (S == Shape::Matrix) {
                const auto view = LoadHolder<MatrixView>(self);
                WriteDims(info, 2, view.d0, view.d1, 1);
            } else {
                WriteDims(info, 3, record->d0, record->d1, record->d2);
            }
            break;
        case StorageAction::Data:
            // Holder address and data address are reported separately. For tensors both come from
            // the record, for the other shapes from the object's storage.
            if constexpr (kTensor)
                WriteData(info, record, record->data);
            else
                WriteData(info, self->Storage(), LoadPointer(self));
            break;
        default: break;
    }
    return nullptr;
}

template <Shape S, bool RO>
StorageManager ViewManagerFor(TypeId element) noexcept {
    // Turns an element type known only at run time into the matching template instance. Types not
    // listed give null, which the setters report as an invalid element type; strings and structs
    // have view kinds of their own.
    switch (element) {
#define QV_SCRIPT_CASE(T) \
    case TypeId::T: return &ViewManager<S, TypeId::T, RO>;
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

template <Shape S>
StorageManager ViewManagerFor(TypeId element, bool readOnly) noexcept {
    // Access is fixed when the manager is chosen, so a view turns read-only by getting another
    // manager and not by a flag in its holder.
    return readOnly ? ViewManagerFor<S, true>(element) : ViewManagerFor<S, false>(element);
}

// Inline holders of 16 bytes with a fixed word: struct-array and text views.
enum class Flat { StructArray, String, Wstring };

template <Flat F, bool RO>
void* FlatViewManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info) {
    constexpr StorageManager manager = &FlatViewManager<F, RO>;
    // Six tags serve the three kinds in their two forms, and the chosen one must match the
    // template arguments, as TypeQuery compares only this address.
    const TypeTag* own = F == Flat::StructArray ? (RO ? &kReadOnlyStructArrayViewTag : &kStructArrayViewTag)
                         : F == Flat::String    ? (RO ? &kReadOnlyStringViewTag : &kStringViewTag)
                                                : (RO ? &kReadOnlyWstringViewTag : &kWstringViewTag);
    switch (action) {
        case StorageAction::TypeQuery: return tag == own ? self->Storage() : nullptr;
        case StorageAction::Move: MoveBytes(self, other, manager); return nullptr;
        case StorageAction::Copy: CopyBytes(self, other, manager); return nullptr;
        case StorageAction::Destroy:
            // Nothing is deleted here, because the holder is plain bytes and the viewed data
            // belongs to others.
            ClearStorage(self);
            BecomeEmpty(self);
            return nullptr;
        case StorageAction::TypeTag: return const_cast<TypeTag*>(own);
        default: break;
    }
    if (self == nullptr || info == nullptr)
        return nullptr;
    const std::uint64_t ro = RO ? kReadOnlyBit : 0;
    switch (action) {
        case StorageAction::Layout:
            WriteLayout(info, (F == Flat::StructArray ? 0x64C020 : F == Flat::String ? 0x1C264C02E : 0x1E764C02F) | ro);
            break;
        case StorageAction::Sizes:
            // The size of a struct is known only at run time and therefore travels in the view.
            // Characters have a fixed size, 1 byte for STRING and 2 for WSTRING.
            if constexpr (F == Flat::StructArray)
                WriteSizes(info, 16, LoadHolder<StructArrayView>(self).elementSize);
            else
                WriteSizes(info, 16, F == Flat::String ? 1 : 2);
            break;
        case StorageAction::Dims:
            if constexpr (F == Flat::StructArray)
                WriteDims(info, 1, LoadHolder<StructArrayView>(self).count, 1, 1);
            else
                WriteDims(info, 1, static_cast<std::uint32_t>(LoadHolder<TextViewHolder>(self).length), 1, 1);
            break;
        case StorageAction::Data: WriteData(info, self->Storage(), LoadPointer(self)); break;
        default: break;
    }
    return nullptr;
}

// Installs a 16-byte holder with a manager, then the type entry.
Result InstallHolder(Object& target, const void* holder, std::size_t size, StorageManager manager,
                     IQvMeasTypeEntry* entry) {
    Object temporary;
    // The size is that of the holder passed in, a bare pointer for element references and tensors.
    // It must fit the object's inline storage, and the bytes must mean what the manager expects,
    // since nothing here checks them.
    std::memcpy(temporary.Storage(), holder, size);
    temporary.SetManager(manager);
    // The holder is completed in the temporary before the target is touched, so the target goes
    // from its old value straight to a finished new one.
    Object::InstallValue(target, temporary);
    Object::ReplaceTypeEntry(target, entry);
    return Result();
}

}  // namespace

void* StructArrayViewManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info) {
    // The template is local to this source file; these named functions give the rest of the
    // program something to refer to.
    return FlatViewManager<Flat::StructArray, false>(action, self, other, tag, info);
}
void* ReadOnlyStructArrayViewManager(StorageAction action, Object* self, Object* other, const TypeTag* tag,
                                     void* info) {
    return FlatViewManager<Flat::StructArray, true>(action, self, other, tag, info);
}
void* StringViewManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info) {
    return FlatViewManager<Flat::String, false>(action, self, other, tag, info);
}
void* ReadOnlyStringViewManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info) {
    return FlatViewManager<Flat::String, true>(action, self, other, tag, info);
}
void* WstringViewManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info) {
    return FlatViewManager<Flat::Wstring, false>(action, self, other, tag, info);
}
void* ReadOnlyWstringViewManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info) {
    return FlatViewManager<Flat::Wstring, true>(action, self, other, tag, info);
}

void* ObjectReferenceManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info) {
    switch (action) {
        case StorageAction::TypeQuery: return tag == &kObjectReferenceTag ? self->Storage() : nullptr;
        case StorageAction::Move: MoveBytes(self, other, &ObjectReferenceManager); return nullptr;
        // A copy of a reference holds the same address, so both refer to one object. Destroying a
        // reference leaves that object as it is.
        case StorageAction::Copy: CopyBytes(self, other, &ObjectReferenceManager); return nullptr;
        case StorageAction::Destroy:
            ClearStorage(self);
            BecomeEmpty(self);
            return nullptr;
        case StorageAction::TypeTag: return const_cast<TypeTag*>(&kObjectReferenceTag);
        case StorageAction::Layout: WriteLayout(info, 0x2060E080); return nullptr;
        case StorageAction::Sizes: WriteSizes(info, 8, 32); return nullptr;
        case StorageAction::Dims: WriteScalarDims(info); return nullptr;
        case StorageAction::Data:
            if (self != nullptr)
                WriteData(info, self->Storage(), LoadPointer(self));
            return nullptr;
        default: return nullptr;
    }
}

void* ResultHolderManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info) {
    switch (action) {
        case StorageAction::TypeQuery: return tag == &kResultHolderTag ? self->Storage() : nullptr;
        case StorageAction::Move: {
            Result* source = InlineValue<Result>(self);
            ::new (static_cast<void*>(other->Storage())) Result(std::move(*source));
            other->SetManager(&ResultHolderManager);
            source->~Result();
            ClearStorage(self);
            BecomeEmpty(self);
            return nullptr;
        }
        case StorageAction::Copy:
            ::new (static_cast<void*>(other->Storage())) Result(*InlineValue<Result>(self));
            // Set after the copy has been constructed, so other never carries this manager without
            // a Result behind it.
            other->SetManager(&ResultHolderManager);
            return nullptr;
        case StorageAction::Destroy:
            InlineValue<Result>(self)->~Result();
            ClearStorage(self);
            BecomeEmpty(self);
            return nullptr;
        case StorageAction::TypeTag: return const_cast<TypeTag*>(&kResultHolderTag);
        case StorageAction::Layout: WriteLayout(info, 0x1E8008020); return nullptr;
        case StorageAction::Sizes: WriteSizes(info, 8, 4); return nullptr;
        case StorageAction::Dims: WriteDims(info, 1, 1, 0, 0); return nullptr;
        case StorageAction::Data:
            if (self != nullptr)
                WriteData(info, self->Storage(), nullptr);
            return nullptr;
        default: return nullptr;
    }
}

// This and the three functions below are the way in for other code, as the templates behind them
// are local. Null means that no view exists for the element type, so callers must test the answer.
StorageManager ElementReferenceManagerFor(TypeId element, bool readOnly) noexcept {
    return ViewManagerFor<Shape::ElementReference>(element, readOnly);
}
StorageManager VectorViewManagerFor(TypeId element, bool readOnly) noexcept {
    return ViewManagerFor<Shape::Vector>(element, readOnly);
}
StorageManager MatrixViewManagerFor(TypeId element, bool readOnly) noexcept {
    return ViewManagerFor<Shape::Matrix>(element, readOnly);
}
StorageManager TensorViewManagerFor(TypeId element, bool readOnly) noexcept {
    return ViewManagerFor<Shape::Tensor>(element, readOnly);
}

// The location is passed in by the caller, so the error points to the place where the resize was
// asked for.
Result RefuseMatrixResize(const SourceLocation& where) {
    return Fail(ErrorCode::ServiceNotSupported, "Matrix resize is not supported.", where);
}

Result RefuseTensorResize(const SourceLocation& where) {
    return Fail(ErrorCode::ServiceNotSupported, "Tensor resize is not supported.", where);
}

// --- setters --------------------------------------------------------------------------------------

namespace {
Result InvalidElement(const SourceLocation& where) {
    return Fail(ErrorCode::InvalidParameter, "Invalid element type id.", where);
}
}  // namespace

Result Object::SetElementReference(Object& target, TypeId element, const void* address, bool readOnly,
                                   IQvMeasTypeEntry* entry) {
    // The manager is looked up before anything else, so an unsuitable element type leaves the
    // target unchanged.
    StorageManager manager = ElementReferenceManagerFor(element, readOnly);
    if (manager == nullptr)
        return InvalidElement(QV_HERE);
    // The holder is the address itself, hence the address of the local pointer is passed and its
    // bytes are copied.
    return InstallHolder(target, &address, sizeof(address), manager, entry);
}

Result Object::SetVectorView(Object& target, TypeId element, const VectorView& view, bool readOnly,
                             IQvMeasTypeEntry* entry) {
    StorageManager manager = VectorViewManagerFor(element, readOnly);
    if (manager == nullptr)
        return InvalidElement(QV_HERE);
    // The view is rebuilt with its last member set to zero, so the stored bytes depend only on
    // address and count and not on what the caller left there.
    const VectorView holder{view.data, view.count, 0};
    return InstallHolder(target, &holder, sizeof(holder), manager, entry);
}

Result Object::SetMatrixView(Object& target, TypeId element, const MatrixView& view, bool readOnly,
                             IQvMeasTypeEntry* entry) {
    StorageManager manager = MatrixViewManagerFor(element, readOnly);
    if (manager == nullptr)
        return InvalidElement(QV_HERE);
    return InstallHolder(target, &view, sizeof(view), manager, entry);
}

Result Object::SetTensorView(Object& target, TypeId element, const TensorRecord& view, bool readOnly,
                             IQvMeasTypeEntry* entry) {
    StorageManager manager = TensorViewManagerFor(element, readOnly);
    if (manager == nullptr)
        return InvalidElement(QV_HERE);
    // The object gets a private copy of the record, and the tensor manager deletes it later. Only
    // the pointer is installed; the elements must still outlive the view.
    auto* record = new TensorRecord(view);
    return InstallHolder(target, &record, sizeof(record), manager, entry);
}

Result Object::SetStructArrayView(Object& target, const StructArrayView& view, bool readOnly, IQvMeasTypeEntry* entry) {
    // No element type has to be checked: the view brings its own element size, so one manager for
    // each access form is enough.
    return InstallHolder(target, &view, sizeof(view),
                         readOnly ? &ReadOnlyStructArrayViewManager : &StructArrayViewManager, entry);
}

Result Object::SetStringView(Object& target, BasicStringView<char const> view, bool readOnly, IQvMeasTypeEntry* entry) {
    // Only the address and the length are kept, so the text must stay in place for as long as the
    // view or a copy of it is used.
    const TextViewHolder holder{view.Data(), view.Size()};
    return InstallHolder(target, &holder, sizeof(holder), readOnly ? &ReadOnlyStringViewManager : &StringViewManager,
                         entry);
}

Result Object::SetWstringView(Object& target, BasicStringView<char16_t const> view, bool readOnly,
                              IQvMeasTypeEntry* entry) {
    // The manager reports this length as a number of elements of 2 bytes, so it counts char16_t
    // units and not bytes.
    const TextViewHolder holder{view.Data(), view.Size()};
    return InstallHolder(target, &holder, sizeof(holder), readOnly ? &ReadOnlyWstringViewManager : &WstringViewManager,
                         entry);
}

Result Object::SetStatus(Object& target, const Result& result) {
    // References are followed here, so the status replaces the value of the object referred to.
    // The view setters above install into the target as it is given.
    Object* object = Deref(&target);
    Object temporary;
    ::new (static_cast<void*>(temporary.Storage())) Result(result);
    temporary.SetManager(&ResultHolderManager);
    InstallValue(*object, temporary);
    // A status has no type entry, and one left over from the earlier value would describe the
    // wrong thing.
    ReplaceTypeEntry(*object, nullptr);
    return Result();
}

Object Object::FromStringView(BasicStringView<char const> text) noexcept {
    // The result can be dropped because InstallHolder has no failing path of its own. The new
    // object does not own the text, which must outlive it.
    Object object;
    (void)SetStringView(object, text, true);
    return object;
}

}  // namespace QvMeasSrv
