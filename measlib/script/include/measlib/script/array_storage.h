// Arrays that own their elements: vectors, matrices and tensors of BOOL ...
// LCOMPLEX, and arrays of fixed-size struct elements.
//
// Elements lie densely in one zero-filled buffer from the C allocator, owned
// by the array alone; a byte size of 0 means no buffer. Byte sizes are
// unsigned 32-bit numbers: the setters refuse larger arrays instead of
// letting the size wrap. Holders in the inline storage:
//   vector        buffer address, element count
//   matrix        buffer address, first and second dimension
//   tensor        address of a TensorRecord
//   struct array  buffer address, element size, element count
#pragma once

#include <cstdint>
#include <memory>

#include "measlib/script/object.h"

namespace QvMeasSrv {

// Shared by owned tensors and tensor views.
struct TensorRecord {
    void* data = nullptr;
    std::uint32_t d0 = 0;
    std::uint32_t d1 = 0;
    std::uint32_t d2 = 0;
    std::uint32_t reserved = 0;
};
static_assert(sizeof(TensorRecord) == 24, "tensor record is 24 bytes");

struct OwnedVectorHolder {
    void* data;
    std::uint32_t count;
    std::uint32_t reserved;
};

struct OwnedMatrixHolder {
    void* data;
    std::uint32_t d0;
    std::uint32_t d1;
};

// The holder of an owned struct array.
struct StructArrayHolder {
    void* data;
    std::uint32_t elementSize;
    std::uint32_t count;
};

// A buffer of struct elements handed to Object::SetOwnedStructArray, which
// takes the buffer (from malloc/calloc) over.
struct StructArrayBuffer {
    void* data = nullptr;
    std::uint32_t elementSize = 1;
    std::uint32_t count = 0;
};

// Managers of the owned shapes for BOOL ... LCOMPLEX (null for other ids).
StorageManager OwnedVectorManagerFor(TypeId element) noexcept;
StorageManager OwnedMatrixManagerFor(TypeId element) noexcept;
StorageManager OwnedTensorManagerFor(TypeId element) noexcept;
const TypeTag* OwnedVectorTagFor(TypeId element) noexcept;
const TypeTag* OwnedMatrixTagFor(TypeId element) noexcept;
const TypeTag* OwnedTensorTagFor(TypeId element) noexcept;

extern const TypeTag kOwnedStructArrayTag;
void* OwnedStructArrayManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info);

// The byte size of `count` elements, or 0x8005 when it passes 32 bits.
ResultOr<std::uint32_t> CheckedByteSize(std::uint64_t count, std::uint32_t elementSize);

// An object shared by several owners: one allocation holds counts and the
// object; the last owner releases the type entry, then destroys the value.
std::shared_ptr<Object> MakeSharedObject(const Object& object);

}  // namespace QvMeasSrv
