// Objects of a type entry, type entries derived from objects, and binding.
#include "measlib/script/object_types.h"

#include <climits>
#include <string>

#include "measlib/foundation/error_conversions.h"
#include "measlib/model/type_builders.h"
#include "measlib/model/type_catalogue.h"
#include "measlib/model/type_entry_queries.h"
#include "measlib/model/type_ids.h"
#include "measlib/model/type_resolvers.h"
#include "measlib/model/value_infos.h"
#include "measlib/script/factories.h"
#include "measlib/script/struct_objects.h"
#include "storage_internal.h"

namespace QvMeasSrv {

using namespace ScriptDetail;

namespace {

// Mode decides who owns the memory behind a new object. Owned passes no data pointer on, while
// View and ReadOnlyView wrap the caller's memory, the latter through a const pointer.
enum class Mode { Owned, View, ReadOnlyView };

// Shared worker of the four public creators below. A type entry without array dimensions becomes a
// rank 0 object of that type. An array entry is split into its base type, its lengths and its
// rank, and the object is created from the base type. Only the View mode passes textLimit on.
ResultOr<Object> CreateOfType(Mode mode, IQvMeasTypeEntry* entry, const void* data, std::size_t textLimit) {
    // A view needs memory to look at, so a null pointer yields an owned object instead. The
    // recursion ends after one step, because the mode is then Owned.
    if (mode != Mode::Owned && data == nullptr)
        return CreateOfType(Mode::Owned, entry, nullptr, textLimit);
    if (entry == nullptr)
        return Fail(ErrorCode::InvalidParameter, "Type is null.", QV_HERE);
    const KpwDatatypeEntry* raw = entry->GetEntry();
    // An entry without a raw datatype record counts as having no array dimensions.
    const std::uint32_t arrayDimensions = raw != nullptr ? raw->arrayDimensions : 0;
    if (arrayDimensions == 0) {
        switch (mode) {
            case Mode::Owned:
                return CreateObjectByTypeId(GetTypeId(entry), nullptr, 0, Dimensions{1, 1, 1}, entry, false);
            case Mode::View:
                // Mode::View is requested only by the creators that take a plain void*, so the
                // cast just restores the access the caller gave.
                return CreateViewObjectBounded(entry, const_cast<void*>(data), 0, Dimensions{1, 1, 1}, false,
                                               textLimit);
            case Mode::ReadOnlyView: return CreateReadOnlyViewObject(entry, data, 0, Dimensions{1, 1, 1}, false);
        }
    }
    QvComRef<IQvMeasTypeEntry> base(entry->GetBaseType(nullptr));
    if (!base)
        return Fail(ErrorCode::NotFound, "Failed to resolve array base type.", QV_HERE);
    std::uint32_t rank = 0;
    ResultOr<ArrayLengths> lengths = GetArrayLengths(entry, rank);
    if (!lengths.IsOk())
        return std::move(lengths).TakeResult();
    const Dimensions dims{(*lengths)[0], (*lengths)[1], (*lengths)[2]};
    // The lengths count as exact unless the array type has a dynamic size.
    const bool exact = !HasDynamicSize(entry);
    switch (mode) {
        case Mode::Owned: return CreateObjectByTypeId(GetTypeId(base.Get()), nullptr, rank, dims, base.Get(), exact);
        case Mode::View:
            return CreateViewObjectBounded(base.Get(), const_cast<void*>(data), rank, dims, exact, textLimit);
        case Mode::ReadOnlyView:
        default: return CreateReadOnlyViewObject(base.Get(), data, rank, dims, exact);
    }
}

// The conversion of -1 gives the largest size_t value, which here means that the caller set no
// limit.
constexpr std::size_t kUnboundedText = static_cast<std::size_t>(-1);

// Gives an empty reference both for a type without a name and for a failed registration. The error
// itself is dropped, so that DeriveTypeEntry can go on to its next, more general candidate.
QvComRef<IQvMeasTypeEntry> Registered(const Cfg::Type& type) {
    if (type.Name.empty())
        return {};
    ResultOr<TypeEntryPtr> entry = RegisterType(type);
    return entry.IsOk() ? *entry : QvComRef<IQvMeasTypeEntry>();
}

}  // namespace

ResultOr<Object> CreateObjectOfType(IQvMeasTypeEntry* entry) {
    return CallGuarded([&] { return CreateOfType(Mode::Owned, entry, nullptr, kUnboundedText); });
}

ResultOr<Object> CreateViewOfType(IQvMeasTypeEntry* entry, void* data) {
    return CallGuarded([&] { return CreateOfType(Mode::View, entry, data, kUnboundedText); });
}

ResultOr<Object> CreateReadOnlyViewOfType(IQvMeasTypeEntry* entry, const void* data) {
    return CallGuarded([&] { return CreateOfType(Mode::ReadOnlyView, entry, data, kUnboundedText); });
}

ResultOr<Object> CreateViewOfTypeBounded(IQvMeasTypeEntry* entry, void* data, std::size_t limit) {
    return CallGuarded([&] { return CreateOfType(Mode::View, entry, data, limit); });
}

// Goes from the most specific description to the most general: the special kinds by name, then a
// struct's own type, then what the layout word tells, and OBJECT as the last resort. A text, array
// or pointer type that can't be registered falls through to the next step.
QvComRef<IQvMeasTypeEntry> Object::DeriveTypeEntry(ITypeResolver* resolver, bool withSizes) const {
    const Object* object = Deref(this);
    // Stands in when the caller passes no resolver. It lives only for this call.
    DefaultTypeResolver fallback;
    ITypeResolver* r = resolver != nullptr ? resolver : &fallback;

    if (object->IsList())
        return r->Resolve("LIST");
    if (object->IsMap())
        return r->Resolve("MAP");
    if (object->IsDict())
        return r->Resolve("DICT");
    if (object->IsRegex())
        return r->Resolve("REGEX");
    if (object->IsTimer())
        return r->Resolve("TIMER");
    if (object->IsStatus())
        return r->Resolve("STATUS");
    if (object->IsInterface())
        return r->Resolve("INTERFACE");
    if (object->IsCallable())
        return r->Resolve("CALLABLE");
    if (StructRecord* record = QueryStructRecord(*const_cast<Object*>(object)))
        return QvComRef<IQvMeasTypeEntry>(record->type.Get());

    // One word carries both ids: the object's type under TypeIdMask, and the element type in the
    // five bits from ElementShift upwards.
    const std::uint64_t word = object->GetLayout();
    const auto type = static_cast<TypeId>(word & LayoutBits::TypeIdMask);
    const auto element = static_cast<TypeId>((word >> LayoutBits::ElementShift) & 0x1F);
    if (IsElementTypeId(type))
        return r->Resolve(TypeIdName(type));
    if (type == TypeId::STRING || type == TypeId::WSTRING) {
        const std::uint32_t count = object->GetCount();
        // With sizes, a count of 80 asks for a text type of length 80; without them the length is
        // -1. A count above INT32_MAX doesn't fit the signed length and is left to the array step.
        if (!withSizes || count <= static_cast<std::uint32_t>(INT32_MAX)) {
            const std::int32_t length = withSizes ? static_cast<std::int32_t>(count) : -1;
            QvComRef<IQvMeasTypeEntry> entry =
                Registered(type == TypeId::STRING ? MakeStringType(length) : MakeWStringType(length));
            if (entry)
                return entry;
        }
    }
    const ObjectDims dims = object->GetDimsRecord();
    if (element != TypeId::OBJECT && dims.rank != 0 && dims.rank <= 3) {
        // Used for all three lengths when no sizes are wanted.
        const std::uint32_t open = 0xFFFFFFFFu;
        QvComRef<IQvMeasTypeEntry> entry = Registered(MakeArrayType(
            element, dims.rank, withSizes ? dims.d0 : open, withSizes ? dims.d1 : open, withSizes ? dims.d2 : open));
        if (entry)
            return entry;
    }
    // Only a rank 0 object whose class bits equal 0x80 is described as a pointer to its element
    // type.
    if (element != TypeId::OBJECT && dims.rank == 0 && (word & LayoutBits::ClassMask) == 0x80) {
        QvComRef<IQvMeasTypeEntry> entry = Registered(MakePointerType(element));
        if (entry)
            return entry;
    }
    return r->Resolve("OBJECT");
}

// Binds at most once; a second call is refused with InvalidState. The exact flag decides whether
// lengths become part of the type.
Result Object::BindType(Object& object, bool exact, ITypeResolver* resolver) {
    if (object.typeEntry_ != nullptr)
        return Fail(ErrorCode::InvalidState, "Object type already bound.", QV_HERE);
    // Detach hands the reference over to the raw member. If nothing was derived the member stays
    // null, so binding may be tried again.
    object.typeEntry_ = object.DeriveTypeEntry(resolver, exact).Detach();
    if (object.typeEntry_ == nullptr)
        return Fail(ErrorCode::NotFound, "Failed to bind object type.", QV_HERE);
    return Result();
}

ResultOr<QvComRef<IQvMeasTypeEntry>> ResolveElementTypeEntry(Object& object) {
    return CallGuarded([&]() -> ResultOr<QvComRef<IQvMeasTypeEntry>> {
        IQvMeasTypeEntry* entry = *object.GetTypeEntry(nullptr);
        if (entry == nullptr)
            return Fail(ErrorCode::NotFound, "Could not resolve type.", QV_HERE);
        IQvMeasTypeEntry* base = entry->GetBaseType(nullptr);
        if (base == nullptr)
            return Fail(ErrorCode::NotFound, "Could not resolve base type.", QV_HERE);
        // Texts answer with their own entry instead of its base. The base must have been resolved
        // all the same, as that check comes first.
        const auto type = static_cast<TypeId>(object.GetTypeId());
        if (type == TypeId::STRING || type == TypeId::WSTRING)
            return QvComRef<IQvMeasTypeEntry>(entry);
        return QvComRef<IQvMeasTypeEntry>(base);
    });
}

}  // namespace QvMeasSrv
