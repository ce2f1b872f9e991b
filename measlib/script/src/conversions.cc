// Conversions of objects: owned copies of views, re-pointing views, in-place
// conversion, text forms, parsing, resizing to a byte size; and the
// accessors of the operator tables.
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

#include "measlib/foundation/error_conversions.h"
#include "measlib/script/factories.h"
#include "measlib/script/object_types.h"
#include "measlib/script/operator_tables.h"
#include "measlib/script/scalar_storage.h"
#include "storage_internal.h"
#include "text_holder_internal.h"

namespace QvMeasSrv {

using namespace ScriptDetail;

namespace {
std::uint8_t Row(std::uint8_t type) noexcept { return type > 15 ? 0 : type; }

// The decimal digits of the scalar of type T stored in `bytes`, written
// from `out` on (room for 20 digits and a sign); the end of what was written.
template <class T>
char* Digits(const unsigned char* bytes, char* out) noexcept {
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return std::to_chars(out, out + 24, value).ptr;
}

// The text of a plain BOOL or integer scalar, written straight: what its
// conversion to STRING gives ("true" or "false"; the decimal digits, a minus
// sign in front when negative). False for every other value.
// The characters go to `buffer` (24 bytes); their count, or -1.
int PlainScalarChars(const Object& object, char* buffer) noexcept {
    const Object* held = Object::Deref(&object);
    const unsigned char* bytes = held->Storage();
    char* end = nullptr;
    switch (static_cast<TypeId>(PlainScalarType(held->Manager()))) {
        case TypeId::BOOL:
            if (bytes[0] != 0) {
                std::memcpy(buffer, "true", 4);
                return 4;
            }
            std::memcpy(buffer, "false", 5);
            return 5;
        case TypeId::SINT: end = Digits<std::int8_t>(bytes, buffer); break;
        case TypeId::INT: end = Digits<std::int16_t>(bytes, buffer); break;
        case TypeId::DINT: end = Digits<std::int32_t>(bytes, buffer); break;
        case TypeId::LINT: end = Digits<std::int64_t>(bytes, buffer); break;
        case TypeId::USINT: end = Digits<std::uint8_t>(bytes, buffer); break;
        case TypeId::UINT: end = Digits<std::uint16_t>(bytes, buffer); break;
        case TypeId::UDINT: end = Digits<std::uint32_t>(bytes, buffer); break;
        case TypeId::ULINT: end = Digits<std::uint64_t>(bytes, buffer); break;
        default: return -1;
    }
    return static_cast<int>(end - buffer);
}

bool PlainScalarText(const Object& object, std::string& text) {
    char buffer[24];
    const int length = PlainScalarChars(object, buffer);
    if (length < 0)
        return false;
    text.assign(buffer, static_cast<std::size_t>(length));
    return true;
}
}  // namespace

const OperatorKernel* GetOperatorKernels(std::uint8_t type) noexcept { return kOperatorKernelTable[Row(type)].data(); }

const VariadicOperator* GetVariadicOperators(std::uint8_t type) noexcept {
    return kVariadicOperatorTable[Row(type)].data();
}

VariadicOperator GetVariadicConversion(std::uint8_t source, std::uint8_t target) noexcept {
    return kVariadicConversionTable[Row(source)][Row(target)];
}

ConversionKernel GetConversionKernel(std::uint8_t source, std::uint8_t target) noexcept {
    return kConversionKernelTable[Row(source)][Row(target)];
}

Result Object::MakeOwned(Object& object) {
    return CallGuarded([&]() -> Result {
        Object* followed = Deref(&object);
        if (followed->OwnsData())
            return Result();
        QV_TRY_ASSIGN(QvComRef<IQvMeasTypeEntry> element, ResolveElementTypeEntry(object));
        const ObjectDims dims = followed->GetDimsRecord();
        const void* data = followed->GetData();
        const auto type = static_cast<TypeId>(followed->GetTypeId());
        if (type == TypeId::STRING || type == TypeId::WSTRING) {
            // A text view need not end in a zero character: copy its length.
            Object text;
            if (type == TypeId::STRING) {
                StringHolder holder = StringHolder::FromBytes(static_cast<const char*>(data), dims.d0);
                QV_TRY(SetString(text, holder, element.Get()));
            } else {
                WstringHolder holder = WstringHolder::FromUnits(static_cast<const char16_t*>(data), dims.d0);
                QV_TRY(SetWstring(text, holder, element.Get()));
            }
            Assign(object, text);
            return Result();
        }
        QV_TRY_ASSIGN(Object owned,
                      CreateArrayOfType(element.Get(), data, dims.rank, Dimensions{dims.d0, dims.d1, dims.d2}, false));
        Assign(object, owned);
        return Result();
    });
}

Result Object::ChangeAddress(Object& object, void* address) {
    return CallGuarded([&]() -> Result {
        Object* followed = Deref(&object);
        const std::uint64_t word = followed->GetLayout();
        if ((word & LayoutBits::ClassMask) == 0x80) {
            StorePointer(followed, address);
            return Result();
        }
        if ((word & LayoutBits::NotOwning) == 0)
            return Fail(ErrorCode::ServiceNotSupported, "Failed to change objects address.", QV_HERE);
        QV_TRY_ASSIGN(QvComRef<IQvMeasTypeEntry> element, ResolveElementTypeEntry(object));
        const ObjectDims dims = followed->GetDimsRecord();
        const Dimensions extents{dims.d0, dims.d1, dims.d2};
        ResultOr<Object> view = (word & LayoutBits::ReadOnlyTarget) != 0
                                    ? CreateReadOnlyViewObject(element.Get(), address, dims.rank, extents, false)
                                    : CreateViewObject(element.Get(), address, dims.rank, extents, false);
        if (!view.IsOk())
            return std::move(view).TakeResult();
        Assign(object, *view);
        return Result();
    });
}

Result Object::ConvertInPlace(Object& object, std::uint8_t targetType) {
    const Object* followed = Deref(&object);
    const std::uint64_t word = followed->GetLayout();
    const auto type = static_cast<std::uint8_t>(word & LayoutBits::TypeIdMask);
    if (type == targetType)
        return Result();
    if ((word & (LayoutBits::Const | LayoutBits::ReadOnlyTarget)) != 0)
        return Fail(ErrorCode::AccessNotPermitted, "Object is or contains const.", QV_HERE);
    if (ConversionKernel kernel = GetConversionKernel(type, targetType); kernel != nullptr && targetType <= 15)
        return kernel(&object, &object, nullptr);
    return FailText(ErrorCode::Mismatch, "Conversion to type with id " + std::to_string(targetType) + " not supported.",
                    QV_HERE);
}

Result Object::ToString(const Object& object, std::string& text) {
    return CallGuarded([&]() -> Result {
        if (PlainScalarText(object, text))
            return Result();
        const std::uint8_t type = object.GetTypeId();
        ConversionKernel kernel = GetConversionKernel(type, static_cast<std::uint8_t>(TypeId::STRING));
        if (kernel == nullptr) {
            return FailText(ErrorCode::ServiceNotSupported,
                            "Failed to convert from type with id " + std::to_string(type) + " to string.", QV_HERE);
        }
        Object temporary;
        QV_TRY(kernel(const_cast<Object*>(&object), &temporary, nullptr));
        const ByteRange bytes = DataBytes(temporary);
        text.assign(reinterpret_cast<const char*>(bytes.data), bytes.data != nullptr ? bytes.size : 0);
        return Result();
    });
}

bool Object::PlainScalarToText(const Object& object, Object& text) noexcept {
    char buffer[24];
    const int length = PlainScalarChars(object, buffer);
    if (length < 0)
        return false;
    if (HeldKindOf(text.Manager()) == HeldKind::Plain) {
        // Nothing held to let go of (the object itself may be the text):
        // the text is built over it.
        ByteText::Build(text.Storage(), buffer, static_cast<std::uint32_t>(length));
        text.SetManager(&StringManager);
        text.AdoptTypeEntry(nullptr);
        return true;
    }
    Object made;
    ByteText::Build(made.Storage(), buffer, static_cast<std::uint32_t>(length));
    made.SetManager(&StringManager);
    MoveAssign(text, made);
    return true;
}

Result Object::FromString(const char* text, std::size_t length, Object& target) {
    return CallGuarded([&]() -> Result {
        ConversionKernel kernel = GetConversionKernel(static_cast<std::uint8_t>(TypeId::STRING), target.GetTypeId());
        if (kernel == nullptr)
            return Fail(ErrorCode::ServiceNotSupported, "Failed to construct object from string.", QV_HERE);
        Object source = FromStringView(BasicStringView<char const>(text, text != nullptr ? length : 0));
        return kernel(&source, &target, nullptr);
    });
}

Result Object::ResizeToByteSize(Object& object, std::uint32_t byteSize) {
    if (object.GetByteSize() == byteSize)
        return Result();
    const std::uint32_t elementSize = object.GetElementSize();
    if (elementSize == 0 || byteSize % elementSize != 0)
        return Fail(ErrorCode::Mismatch, "Byte size is not divisible by element byte size.", QV_HERE);
    return Resize(object, 1, Dimensions{byteSize / elementSize, 1, 1});
}

}  // namespace QvMeasSrv
