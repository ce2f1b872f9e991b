#include "measlib/model/value_infos.h"

#include <string>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/model/alias_resolution.h"
#include "measlib/model/array_declaration.h"
#include "measlib/model/type_catalogue.h"
#include "measlib/model/type_entry_queries.h"
#include "measlib/model/type_ids.h"

namespace QvMeasSrv {

namespace {

constexpr std::uint32_t kMaxDimensions = 3;

Result ValueInfoTypeNull(const SourceLocation& where) {
    return Result::FromCodeText(ErrorCode::InvalidParameter, "Type is null.", where);
}

Result TooManyDimensions(std::uint32_t count, const SourceLocation& where) {
    return Result::FromCodeString(ErrorCode::ServiceNotSupported,
                                  "Array type dimension exceeds maximum supported array dimension: " +
                                      std::to_string(count) + " > " + std::to_string(kMaxDimensions) + ".",
                                  where);
}

Result NoElements(const SourceLocation& where) {
    return Result::FromCodeText(ErrorCode::Mismatch, "Array type contains no elements.", where);
}

Result CountOverflow(const SourceLocation& where) {
    return Result::FromCodeText(ErrorCode::Overflow, "Array type element count exceeds 4294967295.", where);
}

Result SizeMismatch(std::uint64_t total, std::uint32_t elementBytes, std::uint32_t count, const SourceLocation& where) {
    return Result::FromCodeString(ErrorCode::Mismatch,
                                  "Array type size is not divisible by element type size: " + std::to_string(total) +
                                      " / " + std::to_string(elementBytes) + " != " + std::to_string(count) + ".",
                                  where);
}

// Sets the lengths and the element count (product in 64 bits; more than 32
// bits fails).
Result SetLengths(ValueInfo& info, const std::uint32_t* lengths, std::uint32_t count) {
    std::uint64_t product = 1;
    for (std::uint32_t i = 0; i < count; ++i) {
        info.Lengths[i] = lengths[i];
        product *= lengths[i];
        if (product > 0xFFFFFFFFull)
            return CountOverflow(QV_HERE);
    }
    info.ElementCount = static_cast<std::uint32_t>(product);
    if (info.ElementCount == 0)
        return NoElements(QV_HERE);
    return Result();
}

// Resolves the element type by name and follows its alias chain.
ResultOr<TypeEntryPtr> ElementType(const std::string& name, ITypeResolver* resolver) {
    TypeEntryPtr element = ResolveType(name.data(), static_cast<std::uint32_t>(name.size()), resolver);
    if (!element) {
        return Result::FromCodeString(ErrorCode::NotFound, "Array element type " + name + " could not be found.",
                                      QV_HERE);
    }
    AliasResolution alias = ResolveAlias(element.Get(), resolver, true);
    if (alias.IsUnresolved()) {
        return Result::FromCodeString(ErrorCode::NotFound,
                                      "Alias chain of element type " + name + " could not be resolved.", QV_HERE);
    }
    if (alias.IsResolved())
        element = std::move(alias.entry);
    return element;
}

void SetElement(ValueInfo& info, const KpwDatatypeEntry* element) {
    const MemorySize size = DatatypeEntryMemorySize(element);
    info.DataType = element->dataType;
    info.ElementBytes = size.bytes;
    info.ElementBits = static_cast<std::uint8_t>(size.bits);
}

ResultOr<ValueInfo> ValueInfoOf(const KpwDatatypeEntry* entry, ITypeResolver* resolver) {
    if (entry == nullptr)
        return ValueInfoTypeNull(QV_HERE);
    AliasResolution alias = ResolveAlias(entry, resolver, true);
    const KpwDatatypeEntry* type = alias.IsResolved() ? alias.entry->GetEntry() : entry;
    DatatypeEntryLayout layout;
    if (!LayoutDatatypeEntry(type, EntryWalk::Texts, layout)) {
        return Result::FromCodeText(ErrorCode::InvalidData, "Entry content exceeds its entry length.", QV_HERE);
    }
    ValueInfo info;
    const std::uint32_t dimensions = type->arrayDimensions;
    info.DataType = type->dataType;
    const MemorySize size = DatatypeEntryMemorySize(type);
    info.ElementBytes = size.bytes;
    info.ElementBits = static_cast<std::uint8_t>(size.bits);
    if (dimensions == 0)
        return info;
    if (dimensions > kMaxDimensions)
        return TooManyDimensions(dimensions, QV_HERE);
    info.Dimensions = static_cast<std::uint8_t>(dimensions);
    std::uint32_t lengths[kMaxDimensions];
    const auto* infos = reinterpret_cast<const std::uint8_t*>(type) + layout.arrayInfos;
    for (std::uint32_t i = 0; i < dimensions; ++i)
        lengths[i] = LoadU32(infos + 8 * i + 4);
    QV_TRY(SetLengths(info, lengths, dimensions));
    if (type->nameLength == 0) {
        return Result::FromCodeText(ErrorCode::Mismatch, "Array type contains empty element type name.", QV_HERE);
    }
    if (type->typeLength == 0) {
        return Result::FromCodeText(ErrorCode::InvalidData, "Array type contains empty element type name.", QV_HERE);
    }
    const std::string baseName(EntryText(type, layout.type, type->typeLength));
    QV_TRY_ASSIGN(TypeEntryPtr element, ElementType(baseName, resolver));
    const KpwDatatypeEntry* elementEntry = element->GetEntry();
    SetElement(info, elementEntry);
    const bool exempt = DatatypeEntryIsBitType(elementEntry) || DatatypeEntryIsBitType(type) ||
                        type->size == 0xFFFFFFFFu || DatatypeEntryHasDynamicSize(elementEntry);
    const std::uint64_t arrayBytes = DatatypeEntryByteSize(type);
    if (!exempt && std::uint64_t{info.ElementBytes} * info.ElementCount != arrayBytes) {
        return SizeMismatch(arrayBytes, info.ElementBytes, info.ElementCount, QV_HERE);
    }
    return info;
}

ResultOr<ArrayLengths> LengthsOf(std::uint32_t count, const std::uint32_t* lengths, std::uint32_t& dimensionCount) {
    dimensionCount = count;
    ArrayLengths result = {1, 1, 1};
    if (count > kMaxDimensions) {
        return Result::FromCodeText(ErrorCode::Mismatch, "Array dimension exceeds maximum dimension.", QV_HERE);
    }
    for (std::uint32_t i = 0; i < count; ++i)
        result[i] = lengths[i];
    return result;
}

struct SignatureParam {
    std::string_view name;
    std::string_view type;
};

std::string Signature(std::string_view name, const std::vector<SignatureParam>& params, std::string_view returnType) {
    std::string text = name.empty() ? std::string("?") : std::string(name);
    text += '(';
    for (const SignatureParam& p : params) {
        if (!p.name.empty() && p.name != "?") {
            text.append(p.name);
            text += ':';
        }
        if (p.type.empty())
            text += '?';
        else
            text.append(p.type);
        text += ',';
    }
    if (params.empty())
        text += ')';
    else
        text.back() = ')';
    if (!returnType.empty() && returnType != "?") {
        text += "->";
        text.append(returnType);
    }
    return text;
}

}  // namespace

ResultOr<ValueInfo> DatatypeEntryValueInfo(const KpwDatatypeEntry* entry, ITypeResolver* resolver) {
    return CallGuarded([&]() { return ValueInfoOf(entry, resolver); });
}

ResultOr<ValueInfo> DatatypeEntryValueInfo(const KpwDatatypeEntry* const* entry, ITypeResolver* resolver) {
    return DatatypeEntryValueInfo(entry != nullptr ? *entry : nullptr, resolver);
}

ResultOr<ValueInfo> GetValueInfo(IQvMeasTypeEntry* entry, ITypeResolver* resolver) {
    if (entry == nullptr)
        return ValueInfoTypeNull(QV_HERE);
    return DatatypeEntryValueInfo(entry->GetEntry(), resolver);
}

ResultOr<ValueInfo> CfgTypeValueInfo(const Cfg::Type& type, ITypeResolver* resolver) {
    return CallGuarded([&]() -> ResultOr<ValueInfo> {
        TypeEntryPtr entry = CreateTypeEntry(type);
        if (!entry)
            return Result::FromCodeText(ErrorCode::OutOfMemory, "Failed to create kpw type.", QV_HERE);
        return GetValueInfo(entry.Get(), resolver);
    });
}

ResultOr<ValueInfo> ValueInfoFromTypeName(const char* name, std::uint32_t length, std::uint32_t size,
                                          ITypeResolver* resolver) {
    return CallGuarded([&]() -> ResultOr<ValueInfo> {
        if (name == nullptr || length == 0 || name[0] == '\0') {
            return Result::FromCodeText(ErrorCode::InvalidParameter, "Typename is empty.", QV_HERE);
        }
        if (size == 0)
            return Result::FromCodeText(ErrorCode::InvalidSize, "Size is 0.", QV_HERE);
        ArrayDeclarationParser parser;
        Result parsed = ParseArrayDeclaration(parser, name, std::size_t{length});
        TypeEntryPtr found = ResolveType(name, length, resolver);
        const TypeId nameId = TypeIdFromName(name, length);
        if (!parsed.IsOk()) {
            // A name the declaration parser cannot read (STRING(80), POINTER TO
            // INT ...) is a scalar when it names a known type.
            if (!found && !IsValidTypeId(nameId))
                return parsed;
            parser = ArrayDeclarationParser();
        }
        MemorySize total = MemorySize::FromBytes(size, 0);
        const KpwDatatypeEntry* symbolType = nullptr;
        if (found) {
            AliasResolution alias = ResolveAlias(found.Get(), resolver, true);
            if (alias.IsResolved()) {
                found = std::move(alias.entry);
                if (IsArrayType(found.Get()))
                    return DatatypeEntryValueInfo(found->GetEntry(), resolver);
            }
            symbolType = found->GetEntry();
            total = DatatypeEntryMemorySize(symbolType);
        }
        ValueInfo info;
        info.ElementBytes = total.bytes;
        info.ElementBits = static_cast<std::uint8_t>(total.bits);
        info.DataType = symbolType != nullptr ? symbolType->dataType : TypeIdToKpwType(nameId);
        const std::uint32_t dimensions = parser.GetDimensionCount();
        if (dimensions == 0)
            return info;
        // Nested groups (ARRAY .. OF ARRAY .., INT[2][3]) add up to one shape.
        if (dimensions > kMaxDimensions)
            return TooManyDimensions(dimensions, QV_HERE);
        std::uint32_t lengths[kMaxDimensions];
        std::uint32_t n = 0;
        for (std::uint32_t g = 0; g < parser.GetGroupCount(); ++g) {
            const ArrayDimensionGroup& group = parser.GetGroups()[g];
            for (std::uint32_t d = 0; d < group.dimensionCount; ++d)
                lengths[n++] = group.dimensions[d].elementCount;
        }
        info.Dimensions = static_cast<std::uint8_t>(dimensions);
        QV_TRY(SetLengths(info, lengths, dimensions));
        const std::string& elementName = parser.GetBaseTypeName();
        if (elementName.empty()) {
            return Result::FromCodeText(ErrorCode::InvalidData,
                                        "Failed to deduce array element type name from symbol type name.", QV_HERE);
        }
        QV_TRY_ASSIGN(TypeEntryPtr element, ElementType(elementName, resolver));
        const KpwDatatypeEntry* elementEntry = element->GetEntry();
        SetElement(info, elementEntry);
        const bool exempt =
            DatatypeEntryIsBitType(elementEntry) || DatatypeEntryHasDynamicSize(elementEntry) ||
            (symbolType != nullptr && (DatatypeEntryIsBitType(symbolType) || DatatypeEntryHasDynamicSize(symbolType)));
        if (!exempt && std::uint64_t{info.ElementBytes} * info.ElementCount != total.bytes) {
            return SizeMismatch(total.bytes, info.ElementBytes, info.ElementCount, QV_HERE);
        }
        return info;
    });
}

ResultOr<ArrayLengths> DatatypeEntryArrayLengths(const KpwDatatypeEntry* entry, std::uint32_t& dimensionCount) {
    if (entry == nullptr)
        return ValueInfoTypeNull(QV_HERE);
    DatatypeEntryLayout layout;
    if (!LayoutDatatypeEntry(entry, EntryWalk::Texts, layout)) {
        return Result::FromCodeText(ErrorCode::InvalidData, "Entry content exceeds its entry length.", QV_HERE);
    }
    const std::uint32_t count = entry->arrayDimensions;
    std::uint32_t lengths[kMaxDimensions] = {1, 1, 1};
    const auto* infos = reinterpret_cast<const std::uint8_t*>(entry) + layout.arrayInfos;
    for (std::uint32_t i = 0; i < count && i < kMaxDimensions; ++i)
        lengths[i] = LoadU32(infos + 8 * i + 4);
    return LengthsOf(count, lengths, dimensionCount);
}

ResultOr<ArrayLengths> DatatypeEntryArrayLengths(const KpwDatatypeEntry* const* entry, std::uint32_t& dimensionCount) {
    return DatatypeEntryArrayLengths(entry != nullptr ? *entry : nullptr, dimensionCount);
}

ResultOr<ArrayLengths> GetArrayLengths(IQvMeasTypeEntry* entry, std::uint32_t& dimensionCount) {
    if (entry == nullptr)
        return ValueInfoTypeNull(QV_HERE);
    return DatatypeEntryArrayLengths(entry->GetEntry(), dimensionCount);
}

ResultOr<ArrayLengths> ArrayInfosLengths(const std::vector<Cfg::ArrayInfo>& infos, std::uint32_t& dimensionCount) {
    std::uint32_t lengths[kMaxDimensions] = {1, 1, 1};
    for (std::size_t i = 0; i < infos.size() && i < kMaxDimensions; ++i)
        lengths[i] = infos[i].Elements;
    return LengthsOf(static_cast<std::uint32_t>(infos.size()), lengths, dimensionCount);
}

ResultOr<std::string> MethodEntrySignature(const KpwMethodEntry* entry) {
    return CallGuarded([&]() -> ResultOr<std::string> {
        if (entry == nullptr)
            return Result::FromCodeText(ErrorCode::InvalidParameter, "Method is null.", QV_HERE);
        MethodEntryLayout layout;
        if (!LayoutMethodEntry(entry, layout)) {
            return Result::FromCodeText(ErrorCode::InvalidData, "Method para entry is null.", QV_HERE);
        }
        std::vector<SignatureParam> params;
        SubEntryWalker walker(entry, layout.params, layout.length, entry->paramCount, QvKpw::kParameterEntryHeadSize);
        for (std::uint32_t i = 0; i < entry->paramCount; ++i) {
            const auto* param = static_cast<const KpwParameterEntry*>(walker.Next());
            ParameterEntryLayout paramLayout;
            if (param == nullptr || !LayoutParameterEntry(param, paramLayout)) {
                return Result::FromCodeText(ErrorCode::InvalidData, "Method para entry is null.", QV_HERE);
            }
            params.push_back({EntryText(param, paramLayout.name, param->nameLength),
                              EntryText(param, paramLayout.type, param->typeLength)});
        }
        return Signature(EntryText(entry, layout.name, entry->nameLength), params,
                         EntryText(entry, layout.returnType, entry->returnTypeLength));
    });
}

ResultOr<std::string> GetMethodSignature(IQvMeasMethodEntry* entry) {
    if (entry == nullptr || entry->GetEntry() == nullptr) {
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Method is null.", QV_HERE);
    }
    return MethodEntrySignature(entry->GetEntry());
}

ResultOr<std::string> MethodInfoSignature(const Cfg::MethodInfo& method) {
    return CallGuarded([&]() -> ResultOr<std::string> {
        std::vector<SignatureParam> params;
        params.reserve(method.ParamInfos.size());
        for (const Cfg::ParamInfo& p : method.ParamInfos)
            params.push_back({p.Name, p.TypeName});
        return Signature(method.Name, params, method.TypeName);
    });
}

}  // namespace QvMeasSrv
