// Values that refer to memory somebody else owns (element references and
// views, each read-only or writable), object references, and the result
// holder.
//
// A holder never owns or frees the memory it refers to; its only allocation
// is a tensor view's own TensorRecord. Copies refer to the same memory. The
// owner keeps the memory valid and in place while any such value exists;
// Object::MakeOwned gives a view an owned copy of its elements.
#pragma once

#include <cstdint>

#include "measlib/foundation/result.h"
#include "measlib/script/object.h"

namespace QvMeasSrv {

struct VectorView {
    void* data = nullptr;
    std::uint32_t count = 0;
    std::uint32_t reserved = 0;
};

struct MatrixView {
    void* data = nullptr;
    std::uint32_t d0 = 0;
    std::uint32_t d1 = 0;
};

struct StructArrayView {
    void* data = nullptr;
    std::uint32_t elementSize = 0;
    std::uint32_t count = 0;
};

// Managers for BOOL ... LCOMPLEX in each constness (null for other ids).
StorageManager ElementReferenceManagerFor(TypeId element, bool readOnly) noexcept;
StorageManager VectorViewManagerFor(TypeId element, bool readOnly) noexcept;
StorageManager MatrixViewManagerFor(TypeId element, bool readOnly) noexcept;
StorageManager TensorViewManagerFor(TypeId element, bool readOnly) noexcept;

extern const TypeTag kStructArrayViewTag;
extern const TypeTag kReadOnlyStructArrayViewTag;
extern const TypeTag kStringViewTag;
extern const TypeTag kReadOnlyStringViewTag;
extern const TypeTag kWstringViewTag;
extern const TypeTag kReadOnlyWstringViewTag;
extern const TypeTag kObjectReferenceTag;
extern const TypeTag kResultHolderTag;

void* StructArrayViewManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info);
void* ReadOnlyStructArrayViewManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info);
void* StringViewManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info);
void* ReadOnlyStringViewManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info);
void* WstringViewManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info);
void* ReadOnlyWstringViewManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info);
void* ObjectReferenceManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info);
void* ResultHolderManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info);

// The refusals of matrix and tensor resizing: 1793 with "Matrix resize is
// not supported." / "Tensor resize is not supported." at the given site.
Result RefuseMatrixResize(const SourceLocation& where);
Result RefuseTensorResize(const SourceLocation& where);

}  // namespace QvMeasSrv
