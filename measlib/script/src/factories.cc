// Factories of owned objects and views from a type id or type entry, rank,
// extents and data address, and the typed storage queries.
#include "measlib/script/factories.h"

#include <cstdlib>
#include <cstring>

#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/strings.h"
#include "measlib/model/type_entries.h"
#include "measlib/model/type_entry_queries.h"
#include "measlib/script/array_storage.h"
#include "measlib/script/scalar_storage.h"
#include "measlib/script/struct_objects.h"
#include "measlib/script/view_storage.h"
#include "storage_internal.h"
#include "text_holder_internal.h"

namespace QvMeasSrv {

using namespace ScriptDetail;

namespace {

std::uint32_t Extent(std::uint32_t d) noexcept { return d == 0xFFFFFFFFu ? 1 : d; }

Result OneDimensionOnly(TypeId type, const SourceLocation& where) {
    if (type == TypeId::STRING)
        return Fail(ErrorCode::InvalidParameter, "For string types only zero or one dimension is supported", where);
    if (type == TypeId::WSTRING)
        return Fail(ErrorCode::InvalidParameter, "For wstring types only zero or one dimension is supported", where);
    return Fail(ErrorCode::InvalidParameter, "For blob types only zero or one dimension is supported", where);
}

// A view that would promise elements at no address.
Result NullViewData(const SourceLocation& where) {
    return Fail(ErrorCode::InvalidParameter, "View data address is null.", where);
}

ResultOr<Object> Finish(Object& object, bool exact) {
    if (object.TypeEntry() == nullptr) {
        Result bound = Object::BindType(object, exact, nullptr);
        if (!bound.IsOk())
            return bound;
    }
    return ResultOr<Object>(std::move(object));
}

ResultOr<Object> CreateOwned(TypeId type, const void* data, std::uint32_t rank, const Dimensions& dims,
                             IQvMeasTypeEntry* entry, bool exact) {
    if (type == TypeId::OBJECT && entry == nullptr)
        return Fail(ErrorCode::InvalidParameter, "Type is null or unknown.", QV_HERE);
    if (rank >= 4)
        return Fail(ErrorCode::InvalidParameter, "Dimension exceeds maximum.", QV_HERE);
    const std::uint32_t d0 = Extent(dims.d0);
    const std::uint32_t d1 = Extent(dims.d1);
    const std::uint32_t d2 = Extent(dims.d2);
    if (static_cast<std::uint8_t>(type) > 15)
        return Fail(ErrorCode::InvalidParameter, "Invalid type id.", QV_HERE);

    Object object;
    switch (type) {
        case TypeId::OBJECT: {
            if (rank >= 2)
                return OneDimensionOnly(type, QV_HERE);
            const std::uint32_t size = GetTypeByteSize(entry);
            if (HasDynamicSize(entry) || size == 0xFFFFFFFFu)
                break;  // nothing to install: the empty object is bound below
            QV_TRY_ASSIGN(const std::uint32_t bytes, CheckedByteSize(d0, size));
            StructArrayBuffer buffer{nullptr, size, d0};
            if (bytes != 0) {
                buffer.data = std::calloc(bytes, 1);
                if (buffer.data == nullptr)
                    return Fail(ErrorCode::OutOfMemory, "Failed to allocate array buffer.", QV_HERE);
                if (data != nullptr)
                    std::memcpy(buffer.data, data, bytes);
            }
            QV_TRY(Object::SetOwnedStructArray(object, buffer, entry));
            break;
        }
        case TypeId::STRING: {
            if (rank >= 2)
                return OneDimensionOnly(type, QV_HERE);
            StringHolder holder = StringHolder::FromText(static_cast<const char*>(data));
            QV_TRY(Object::SetString(object, holder, nullptr));
            break;
        }
        case TypeId::WSTRING: {
            if (rank >= 2)
                return OneDimensionOnly(type, QV_HERE);
            WstringHolder holder = WstringHolder::FromText(static_cast<const char16_t*>(data));
            QV_TRY(Object::SetWstring(object, holder, nullptr));
            break;
        }
        default:
            switch (rank) {
                case 0: Object::SetScalarBytes(object, type, data, nullptr); break;
                case 1: QV_TRY(Object::SetOwnedVector(object, type, data, d0, nullptr)); break;
                case 2: QV_TRY(Object::SetOwnedMatrix(object, type, data, d0, d1, nullptr)); break;
                default: {
                    TensorRecord source;
                    source.data = const_cast<void*>(data);
                    source.d0 = d0;
                    source.d1 = d1;
                    source.d2 = d2;
                    QV_TRY(Object::SetOwnedTensor(object, type, source));
                    break;
                }
            }
            break;
    }
    return Finish(object, exact);
}

ResultOr<Object> CreateView(IQvMeasTypeEntry* entry, const void* data, std::uint32_t rank, const Dimensions& dims,
                            bool exact, bool readOnly, std::size_t textLimit) {
    if (entry == nullptr)
        return Fail(ErrorCode::InvalidParameter, "Type is null.", QV_HERE);
    if (rank >= 4)
        return Fail(ErrorCode::InvalidParameter, "Dimension exceeds maximum.", QV_HERE);
    const std::uint32_t d0 = Extent(dims.d0);
    const std::uint32_t d1 = Extent(dims.d1);
    const std::uint32_t d2 = Extent(dims.d2);
    const TypeId type = GetTypeId(entry);
    if (static_cast<std::uint8_t>(type) > 15)
        return Fail(ErrorCode::InvalidParameter, "Invalid type id.", QV_HERE);
    void* address = const_cast<void*>(data);

    Object object;
    switch (type) {
        case TypeId::OBJECT: {
            if (rank >= 2)
                return OneDimensionOnly(type, QV_HERE);
            const std::uint32_t size = GetTypeByteSize(entry);
            if (HasDynamicSize(entry) || size == 0xFFFFFFFFu)
                return Fail(ErrorCode::Mismatch, "Views of types of dynamic size are not supported.", QV_HERE);
            QV_TRY_ASSIGN(const std::uint32_t bytes, CheckedByteSize(d0, size));
            if (address == nullptr && bytes != 0)
                return NullViewData(QV_HERE);
            QV_TRY(Object::SetStructArrayView(object, StructArrayView{address, size, d0}, readOnly, entry));
            break;
        }
        case TypeId::STRING: {
            if (rank >= 2)
                return OneDimensionOnly(type, QV_HERE);
            const auto* text = static_cast<const char*>(data);
            QV_TRY(Object::SetStringView(object, BasicStringView<char const>(text, BoundedStrlen(text, textLimit)),
                                         readOnly, nullptr));
            break;
        }
        case TypeId::WSTRING: {
            if (rank >= 2)
                return OneDimensionOnly(type, QV_HERE);
            const auto* text = static_cast<const char16_t*>(data);
            QV_TRY(Object::SetWstringView(
                object, BasicStringView<char16_t const>(text, BoundedStrlen(text, textLimit / 2)), readOnly, nullptr));
            break;
        }
        default: {
            const std::uint64_t count = rank == 0   ? 1
                                        : rank == 1 ? d0
                                        : rank == 2 ? static_cast<std::uint64_t>(d0) * d1
                                                    : static_cast<std::uint64_t>(d0) * d1 * d2;
            QV_TRY_ASSIGN(const std::uint32_t bytes, CheckedByteSize(count, ElementByteSize(type)));
            if (address == nullptr && bytes != 0)
                return NullViewData(QV_HERE);
            switch (rank) {
                case 0: QV_TRY(Object::SetElementReference(object, type, address, readOnly, nullptr)); break;
                case 1:
                    QV_TRY(Object::SetVectorView(object, type, VectorView{address, d0, 0}, readOnly, nullptr));
                    break;
                case 2:
                    QV_TRY(Object::SetMatrixView(object, type, MatrixView{address, d0, d1}, readOnly, nullptr));
                    break;
                default: {
                    TensorRecord view;
                    view.data = address;
                    view.d0 = d0;
                    view.d1 = d1;
                    view.d2 = d2;
                    QV_TRY(Object::SetTensorView(object, type, view, readOnly, nullptr));
                    break;
                }
            }
            break;
        }
    }
    return Finish(object, exact);
}

constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);

}  // namespace

namespace ScriptDetail {
ResultOr<Object> CreateViewObjectBounded(IQvMeasTypeEntry* entry, void* data, std::uint32_t rank,
                                         const Dimensions& dims, bool exact, std::size_t textLimit) {
    return CallGuarded([&] { return CreateView(entry, data, rank, dims, exact, false, textLimit); });
}
}  // namespace ScriptDetail

ResultOr<Object> CreateObjectByTypeId(TypeId type, const void* data, std::uint32_t rank, const Dimensions& dims,
                                      IQvMeasTypeEntry* entry, bool exact) {
    return CallGuarded([&] { return CreateOwned(type, data, rank, dims, entry, exact); });
}

ResultOr<Object> CreateViewObject(IQvMeasTypeEntry* entry, void* data, std::uint32_t rank, const Dimensions& dims,
                                  bool exact) {
    return CallGuarded([&] { return CreateView(entry, data, rank, dims, exact, false, kUnbounded); });
}

ResultOr<Object> CreateReadOnlyViewObject(IQvMeasTypeEntry* entry, const void* data, std::uint32_t rank,
                                          const Dimensions& dims, bool exact) {
    return CallGuarded([&] { return CreateView(entry, data, rank, dims, exact, true, kUnbounded); });
}

ResultOr<Object> CreateObject(TypeId type, const void* data, IQvMeasTypeEntry* entry, bool exact) {
    return CreateObjectByTypeId(type, data, 0, Dimensions{1, 1, 1}, entry, exact);
}

ResultOr<Object> CreateVector(TypeId type, const void* data, std::uint32_t count, IQvMeasTypeEntry* entry, bool exact) {
    return CreateObjectByTypeId(type, data, 1, Dimensions{count, 1, 1}, entry, exact);
}

ResultOr<Object> CreateVectorOfType(IQvMeasTypeEntry* entry, const void* data, std::uint32_t count, bool exact) {
    if (entry == nullptr)
        return ResultOr<Object>(Object());
    return CreateObjectByTypeId(GetTypeId(entry), data, 1, Dimensions{count, 1, 1}, entry, exact);
}

ResultOr<Object> CreateScalarOfType(IQvMeasTypeEntry* entry, const void* data, bool exact) {
    if (entry == nullptr)
        return ResultOr<Object>(Object());
    return CreateObjectByTypeId(GetTypeId(entry), data, 0, Dimensions{1, 1, 1}, entry, exact);
}

ResultOr<Object> CreateArrayOfType(IQvMeasTypeEntry* entry, const void* data, std::uint32_t rank,
                                   const Dimensions& dims, bool exact) {
    if (entry == nullptr)
        return ResultOr<Object>(Object());
    return CreateObjectByTypeId(GetTypeId(entry), data, rank, dims, entry, exact);
}

ResultOr<Object> CreateViewScalar(IQvMeasTypeEntry* entry, void* data, bool exact) {
    return CreateViewObject(entry, data, 0, Dimensions{1, 1, 1}, exact);
}

ResultOr<Object> CreateReadOnlyViewScalar(IQvMeasTypeEntry* entry, const void* data, bool exact) {
    return CreateReadOnlyViewObject(entry, data, 0, Dimensions{1, 1, 1}, exact);
}

ResultOr<Object> CreateViewVector(IQvMeasTypeEntry* entry, void* data, std::uint32_t count, bool exact) {
    return CreateViewObject(entry, data, 1, Dimensions{count, 1, 1}, exact);
}

ResultOr<Object> CreateReadOnlyViewVector(IQvMeasTypeEntry* entry, const void* data, std::uint32_t count, bool exact) {
    return CreateReadOnlyViewObject(entry, data, 1, Dimensions{count, 1, 1}, exact);
}

// --- typed storage queries ----------------------------------------------------------------------

namespace {
void* Query(Object& object, const TypeTag* tag) noexcept {
    if (tag == nullptr)
        return nullptr;
    return Object::Deref(&object)->Act(StorageAction::TypeQuery, nullptr, tag);
}
}  // namespace

StringHolder* QueryStringStorage(Object& object) noexcept {
    return std::launder(reinterpret_cast<StringHolder*>(Query(object, &kStringTag)));
}
void* QueryOwnedStructArray(Object& object) noexcept { return Query(object, &kOwnedStructArrayTag); }
void* QueryOwnedVector(Object& object, TypeId element) noexcept { return Query(object, OwnedVectorTagFor(element)); }
void* QueryOwnedMatrix(Object& object, TypeId element) noexcept { return Query(object, OwnedMatrixTagFor(element)); }
TensorRecord* QueryOwnedTensor(Object& object, TypeId element) noexcept {
    return static_cast<TensorRecord*>(Query(object, OwnedTensorTagFor(element)));
}
StructRecord* QueryStructRecord(Object& object) noexcept {
    return static_cast<StructRecord*>(Query(object, &kStructTag));
}

}  // namespace QvMeasSrv
