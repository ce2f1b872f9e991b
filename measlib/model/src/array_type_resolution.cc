#include "measlib/model/array_type_resolution.h"

#include <cstring>
#include <string>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/model/array_declaration.h"
#include "measlib/model/type_builders.h"
#include "measlib/model/type_entry_convert.h"
#include "measlib/model/type_entry_queries.h"
#include "measlib/model/type_resolvers.h"

namespace QvMeasSrv {

namespace {

ResultOr<TypeEntryPtr> Resolve(const char* name, std::uint32_t length, ITypeResolver* resolver) {
    if (name == nullptr || name[0] == '\0' || length == 0) {
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Type name is empty.", QV_HERE);
    }
    DefaultTypeResolver catalogue;
    ITypeResolver* source = resolver != nullptr ? resolver : &catalogue;
    if (TypeEntryPtr known = source->Resolve(name, length, nullptr))
        return known;

    ArrayDeclarationParser parser;
    Result parsed = ParseArrayDeclaration(parser, name, std::strlen(name));
    if (!parsed.IsOk()) {
        return Result::AddContext(parsed, "Failed to parse type name '" + std::string(name) + "'.", QV_HERE);
    }
    if (parser.GetDimensionCount() == 0) {
        return Result::FromCodeText(ErrorCode::Mismatch, "Type name is not an array type name.", QV_HERE);
    }
    const std::string& elementName = parser.GetBaseTypeName();
    TypeEntryPtr element =
        source->Resolve(elementName.c_str(), static_cast<std::uint32_t>(elementName.size()), nullptr);
    if (!element) {
        return Result::FromCodeString(ErrorCode::NotFound, "Failed to resolve array base type '" + elementName + "'.",
                                      QV_HERE);
    }
    const ArrayDimensionGroup& first = parser.GetGroups()[0];
    if (first.dimensionCount > 3) {
        return Result::FromCodeString(ErrorCode::Mismatch,
                                      "Array dimension exceeds maximum of " + std::to_string(3) + ".", QV_HERE);
    }
    std::uint32_t counts[3] = {1, 1, 1};
    for (std::uint32_t i = 0; i < first.dimensionCount; ++i)
        counts[i] = first.dimensions[i].elementCount;
    const Cfg::Type array =
        MakeArrayType(GetTypeName(element.Get()), GetTypeByteSize(element.Get()), first.dimensionCount, counts);
    auto registered = RegisterType(array);
    if (!registered.IsOk()) {
        Result failure = std::move(registered).TakeResult();
        return Result::AddContext(failure, "Failed to register array type '" + array.Name + "'.", QV_HERE);
    }
    return registered;
}

}  // namespace

ResultOr<TypeEntryPtr> ResolveArrayType(const char* name, std::uint32_t length, ITypeResolver* resolver, TypeId& typeId,
                                        std::uint32_t& byteSize) {
    auto entry = CallGuarded([&]() { return Resolve(name, length, resolver); });
    if (entry.IsOk()) {
        const KpwDatatypeEntry* raw = entry.Value()->GetEntry();
        typeId = DatatypeEntryTypeId(raw);
        byteSize = DatatypeEntryByteSize(raw);
    }
    return entry;
}

ResultOr<TypeEntryPtr> ResolveArrayType(const char* name, std::uint32_t length, TypeId& typeId,
                                        std::uint32_t& byteSize) {
    return ResolveArrayType(name, length, nullptr, typeId, byteSize);
}

}  // namespace QvMeasSrv
