// Factories of arrays, matrices, tensors, texts and scalars from a type id or
// a type entry, a rank, three extents and a data address.
//
// The owned factory copies initial data into new zero-filled elements; the
// view factories view the caller's memory (writable or read-only) and never
// own it. Every factory checks its arguments (rank at most 3, type id at most
// 15, texts and struct arrays at most one dimension, byte sizes within 32
// bits), installs the storage in a fresh object and binds the object's type
// entry with Object::BindType (struct arrays keep the caller's entry).
// Extents of 0xFFFFFFFF read as 1.
#pragma once

#include <cstdint>

#include "measlib/foundation/result.h"
#include "measlib/script/object.h"

namespace QvMeasSrv {

struct TensorRecord;

ResultOr<Object> CreateObjectByTypeId(TypeId type, const void* data, std::uint32_t rank, const Dimensions& dims,
                                      IQvMeasTypeEntry* entry, bool exact);
ResultOr<Object> CreateViewObject(IQvMeasTypeEntry* entry, void* data, std::uint32_t rank, const Dimensions& dims,
                                  bool exact);
ResultOr<Object> CreateReadOnlyViewObject(IQvMeasTypeEntry* entry, const void* data, std::uint32_t rank,
                                          const Dimensions& dims, bool exact);

// A scalar of the type id (rank 0).
ResultOr<Object> CreateObject(TypeId type, const void* data = nullptr, IQvMeasTypeEntry* entry = nullptr,
                              bool exact = false);
ResultOr<Object> CreateVector(TypeId type, const void* data, std::uint32_t count, IQvMeasTypeEntry* entry, bool exact);
// A null entry gives an empty object and success.
ResultOr<Object> CreateVectorOfType(IQvMeasTypeEntry* entry, const void* data, std::uint32_t count, bool exact);
ResultOr<Object> CreateScalarOfType(IQvMeasTypeEntry* entry, const void* data, bool exact);
ResultOr<Object> CreateArrayOfType(IQvMeasTypeEntry* entry, const void* data, std::uint32_t rank,
                                   const Dimensions& dims, bool exact);
ResultOr<Object> CreateViewScalar(IQvMeasTypeEntry* entry, void* data, bool exact);
ResultOr<Object> CreateReadOnlyViewScalar(IQvMeasTypeEntry* entry, const void* data, bool exact);
ResultOr<Object> CreateViewVector(IQvMeasTypeEntry* entry, void* data, std::uint32_t count, bool exact);
ResultOr<Object> CreateReadOnlyViewVector(IQvMeasTypeEntry* entry, const void* data, std::uint32_t count, bool exact);

// Typed storage queries: the holder (or record) when the object, after
// following one reference, holds that storage; else null.
StringHolder* QueryStringStorage(Object& object) noexcept;
void* QueryOwnedStructArray(Object& object) noexcept;
void* QueryOwnedVector(Object& object, TypeId element) noexcept;
void* QueryOwnedMatrix(Object& object, TypeId element) noexcept;
TensorRecord* QueryOwnedTensor(Object& object, TypeId element) noexcept;
StructRecord* QueryStructRecord(Object& object) noexcept;

}  // namespace QvMeasSrv
