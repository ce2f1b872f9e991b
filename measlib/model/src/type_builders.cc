#include "measlib/model/type_builders.h"

#include <string>

#include "measlib/foundation/strings.h"
#include "measlib/model/type_ids.h"

namespace QvMeasSrv {

namespace {

constexpr std::uint32_t kUnbounded = 0xFFFFFFFFu;

std::string BoundText(std::uint32_t elements) {
    if (elements == kUnbounded)
        return "*";
    return "0.." + std::to_string(static_cast<std::uint32_t>(elements - 1));
}

Cfg::Type TargetType(const char* prefix, const char* targetName) {
    Cfg::Type t;
    if (IsNullOrEmpty(targetName))
        return t;
    t.BaseTypeName = targetName;
    t.Id = TypeId::OBJECT;
    t.Name = std::string(prefix) + targetName;
    t.Flags = Cfg::kTypeFlagReference;
    t.Size = 8;
    return t;
}

}  // namespace

Cfg::Type MakeArrayType(const char* elementName, std::uint32_t elementSize, std::uint32_t dimensionCount,
                        const std::uint32_t* elementCounts) {
    Cfg::Type t;
    // At most three dimensions fit the names and value shapes of the library.
    if (dimensionCount == 0 || dimensionCount > 3 || elementCounts == nullptr || IsNullOrEmpty(elementName) ||
        elementSize == 0) {
        return t;
    }
    t.BaseTypeName = elementName;
    t.Id = TypeId::OBJECT;
    t.Size = elementSize;
    t.Name = "ARRAY [";
    for (std::uint32_t i = 0; i < dimensionCount; ++i) {
        const std::uint32_t n = elementCounts[i];
        const std::uint64_t product = static_cast<std::uint64_t>(t.Size) * n;
        t.Size = product < kUnbounded ? static_cast<std::uint32_t>(product) : kUnbounded;
        t.Name += BoundText(n);
        t.Name += ',';
        t.ArrayInfos.emplace_back(0, n);
    }
    t.Name.back() = ']';
    t.Name += " OF ";
    t.Name += elementName;
    return t;
}

Cfg::Type MakeArrayType(const std::string& elementName, std::uint32_t elementSize, std::uint32_t dimensionCount,
                        std::uint32_t count1, std::uint32_t count2, std::uint32_t count3) {
    const std::uint32_t counts[3] = {count1, count2, count3};
    return MakeArrayType(elementName.c_str(), elementSize, dimensionCount, counts);
}

Cfg::Type MakeArrayType(TypeId element, std::uint32_t dimensionCount, std::uint32_t count1, std::uint32_t count2,
                        std::uint32_t count3) {
    const std::uint32_t counts[3] = {count1, count2, count3};
    return MakeArrayType(TypeIdName(element), TypeIdElementSize(element), dimensionCount, counts);
}

Cfg::Type MakeArrayType(const Cfg::Type& element, std::uint32_t dimensionCount, std::uint32_t count1,
                        std::uint32_t count2, std::uint32_t count3) {
    const std::uint32_t counts[3] = {count1, count2, count3};
    return MakeArrayType(element.Name.c_str(), element.Size, dimensionCount, counts);
}

Cfg::Type MakeArrayType(const Cfg::Type& element, std::uint32_t elementCount) {
    return MakeArrayType(element.Name.c_str(), element.Size, 1, &elementCount);
}

Cfg::Type MakeArrayType(const std::string& elementName, std::uint32_t elementSize, std::uint32_t elementCount) {
    return MakeArrayType(elementName.c_str(), elementSize, 1, &elementCount);
}

Cfg::Type MakeBasicArrayType(TypeId element, std::uint32_t elementCount) {
    Cfg::Type t;
    const char* name = TypeIdName(element);
    std::uint32_t size = kUnbounded;
    const std::uint32_t elementSize = TypeIdElementSize(element);
    // Elements without a fixed size make an array without one.
    if (elementCount != kUnbounded && elementSize != kUnbounded) {
        const std::uint64_t product = static_cast<std::uint64_t>(elementCount) * elementSize;
        // A size that does not fit (or that would read as "dynamic") cannot be
        // described.
        if (product >= kUnbounded)
            return t;
        size = static_cast<std::uint32_t>(product);
    }
    t.BaseTypeName = name;
    t.Id = TypeId::OBJECT;
    t.Size = size;
    t.Name = std::string("ARRAY [") + BoundText(elementCount) + "] OF " + name;
    t.ArrayInfos.emplace_back(0, elementCount);
    return t;
}

Cfg::Type MakeUnboundedStringType() {
    Cfg::Type t;
    SetUnboundedStringType(t);
    return t;
}

Cfg::Type MakeUnboundedWStringType() {
    Cfg::Type t;
    SetUnboundedWStringType(t);
    return t;
}

void SetUnboundedStringType(Cfg::Type& type) {
    type.Id = TypeId::STRING;
    type.TypeGuid = kStringTypeGuid;
    type.Name = "STRING";
    type.BaseTypeName = "CHAR";
    type.Size = kUnbounded;
}

void SetUnboundedWStringType(Cfg::Type& type) {
    type.Id = TypeId::WSTRING;
    type.TypeGuid = kWStringTypeGuid;
    type.Name = "WSTRING";
    type.BaseTypeName = "WCHAR";
    type.Size = kUnbounded;
}

Cfg::Type MakeStringType(std::int32_t length) {
    if (length == -1)
        return MakeUnboundedStringType();
    Cfg::Type t;
    if (length < -1)
        return t;
    t.Id = TypeId::STRING;
    t.BaseTypeName = "CHAR";
    t.Name = "STRING(" + std::to_string(length) + ")";
    t.Size = static_cast<std::uint32_t>(length) + 1;
    return t;
}

Cfg::Type MakeWStringType(std::int32_t length) {
    if (length == -1)
        return MakeUnboundedWStringType();
    Cfg::Type t;
    if (length < -1)
        return t;
    const std::uint64_t size = 2 * static_cast<std::uint64_t>(length) + 2;
    if (size >= kUnbounded)
        return t;
    t.Id = TypeId::WSTRING;
    t.BaseTypeName = "WCHAR";
    t.Name = "WSTRING(" + std::to_string(length) + ")";
    t.Size = static_cast<std::uint32_t>(size);
    return t;
}

Cfg::Type MakePointerType(const char* targetName) { return TargetType("POINTER TO ", targetName); }
Cfg::Type MakePointerType(const std::string& targetName) { return MakePointerType(targetName.c_str()); }
Cfg::Type MakePointerType(TypeId target) { return MakePointerType(TypeIdName(target)); }
Cfg::Type MakePointerType(const Cfg::Type& target) { return MakePointerType(target.Name.c_str()); }
Cfg::Type MakeReferenceType(const char* targetName) { return TargetType("REFERENCE TO ", targetName); }
Cfg::Type MakeReferenceType(const std::string& targetName) { return MakeReferenceType(targetName.c_str()); }
Cfg::Type MakeReferenceType(TypeId target) { return MakeReferenceType(TypeIdName(target)); }
Cfg::Type MakeReferenceType(const Cfg::Type& target) { return MakeReferenceType(target.Name.c_str()); }

}  // namespace QvMeasSrv
