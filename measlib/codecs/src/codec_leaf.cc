// What the builders know of a leaf, its default family, and default rules.
#include <algorithm>
#include <map>

#include "measlib/codecs/codec_builders.h"
#include "measlib/codecs/codec_expand.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/wildcard.h"
#include "measlib/model/alias_resolution.h"
#include "measlib/model/symbol_entry.h"
#include "measlib/model/type_catalogue.h"
#include "measlib/model/type_entry_convert.h"
#include "measlib/model/type_entry_queries.h"
#include "measlib/model/type_ids.h"
#include "measlib/model/type_resolvers.h"
#include "measlib/model/type_walk.h"

namespace QvMeasSrv {

namespace {

// A range test, so it depends on the integer ids lying together between SINT and ULINT.
bool IsIntegerElement(TypeId t) noexcept { return t >= TypeId::SINT && t <= TypeId::ULINT; }

// The element type, size name and findings of a type through its alias
// chain.
void Classify(IQvMeasTypeEntry* type, ITypeResolver* resolver, CodecLeafInfo& info, std::uint64_t& byteSize) {
    // The type and its entry must not be null. If the chain ends with status 1 or without an
    // entry, name and size come from the type itself, while the findings are still those of the
    // chain.
    const AliasResolution chain = ResolveAliasChain(type->GetEntry(), kAliasFollowPlain, resolver, true);
    IQvMeasTypeEntry* base = chain.status != 1 && chain.entry ? chain.entry.Get() : type;
    byteSize = GetTypeByteSize(base);
    info.typeName = GetTypeNameString(base);
    info.enumeration = chain.isEnumeration != 0;
    info.timeType = chain.isTimeType != 0;
    info.statusLike = chain.isStatusLike != 0;
    info.pointerOrReference = chain.isPointer != 0 || chain.isReference != 0;
}

// Device series of the runtime's I/O modules, as they appear in symbol names.
constexpr const char* kDeviceMarkers[12] = {"(KA", "(KB", "(KD", "(KE", "(KF", "(KG",
                                            "(KM", "(KN", "(KP", "(KQ", "(KS", "(KX"};

}  // namespace

// Looks for the marker anywhere in the name, including its opening bracket: "Term 2 (KE1008)"
// matches through "(KE", while "KE1008" alone does not.
bool ContainsDeviceMarker(const std::string& symbolName) noexcept {
    for (const char* marker : kDeviceMarkers) {
        if (symbolName.find(marker) != std::string::npos)
            return true;
    }
    return false;
}

// Resolves the type, then settles indirection, oversampling and element layout in that order. A
// null resolver or an unknown type is accepted, and then the name and flags of the leaf alone
// decide.
CodecLeafInfo DescribeCodecLeaf(const Cfg::Symbol& leaf, ITypeResolver* resolver) {
    CodecLeafInfo info;
    std::uint64_t byteSize = 0;
    bool chainIndirect = false;
    TypeEntryPtr type = resolver != nullptr ? resolver->Resolve(leaf.TypeName.c_str()) : TypeEntryPtr();
    if (type && type->GetEntry() != nullptr) {
        const KpwDatatypeEntry* entry = type->GetEntry();
        // For an array, the findings describe the element type, and the element count becomes the
        // channel count.
        if (entry->arrayDimensions != 0) {
            info.typeName = DatatypeEntryBaseTypeNameString(entry);
            info.channels = DatatypeEntryElementCount(entry);
            TypeEntryPtr element = ResolveType(info.typeName.c_str(), resolver);
            if (element && element->GetEntry() != nullptr)
                Classify(element.Get(), resolver, info, byteSize);
            else
                byteSize = 0;
        } else {
            Classify(type.Get(), resolver, info, byteSize);
        }
        chainIndirect = info.pointerOrReference;
        info.elementType = TypeIdFromName(info.typeName.c_str());
        info.oversampled = (entry->flags & 0x10u) != 0;
        // The name gave no basic type, so the data type stored in the entry decides.
        if (info.elementType == TypeId::OBJECT || info.elementType == TypeId::None)
            info.elementType = KpwTypeToTypeId(entry->dataType);
    } else {
        info.typeName = leaf.TypeName;
        info.elementType = TypeIdFromName(leaf.TypeName.c_str());
    }
    // A pointer hidden behind an alias can carry an element type of another width. If the resolved
    // size is 4 or 8 bytes and differs, UDINT or ULINT replaces it; a matching width keeps its
    // type.
    if (chainIndirect || IsPointerTypeName(info.typeName) || IsReferenceTypeName(info.typeName)) {
        info.pointerOrReference = true;
        if ((byteSize == 4 || byteSize == 8) && byteSize != TypeIdSize(info.elementType))
            info.elementType = byteSize == 4 ? TypeId::UDINT : TypeId::ULINT;
    } else if ((leaf.Flags & 0x4u) != 0 || IsPointerTypeName(leaf.TypeName) || IsReferenceTypeName(leaf.TypeName)) {
        info.pointerOrReference = true;
    }
    if (!info.oversampled) {
        const BracketMarker marker = ParseBracketMarker(leaf.TypeName.c_str());
        info.oversampled = marker.kind == BracketMarker::X || marker.kind == BracketMarker::T;
    }
    const std::uint32_t size = TypeIdSize(info.elementType);
    // elementSize holds 8 bits, so a larger answer means the leaf is treated as a row of single
    // bytes.
    if (size <= 255) {
        info.elementSize = static_cast<std::uint8_t>(size);
    } else {
        const std::uint32_t bytes = SymbolByteSize(leaf);
        const bool text = info.elementType == TypeId::STRING || info.elementType == TypeId::WSTRING;
        info.elementSize = 1;
        // An array of strings keeps its count in repeat and the bytes of one string in channels: 4
        // strings in 324 bytes give repeat 4 and 81 channels. A single string, an uneven division
        // or a count above 65535 puts all bytes into channels.
        if (text && info.channels >= 2 && bytes % info.channels == 0 && info.channels <= 0xFFFF) {
            info.repeat = static_cast<std::uint16_t>(info.channels);
            info.channels = bytes / info.repeat;
        } else {
            info.channels = bytes;
        }
    }
    return info;
}

// The order of the tests is the priority: an enumeration is StatusInt even if its name looks like
// something else, and a time type is LinearInt before its name is considered.
CodecFamily DefaultCodecFamily(const CodecLeafInfo& info, const std::string& symbolName) {
    const TypeId t = info.elementType;
    const bool integer = IsIntegerElement(t);
    // Maps the chosen family to its oversampled form where there is one. String, Blob and Plain
    // results do not pass through it.
    auto oversample = [&](CodecFamily family) {
        if (!info.oversampled)
            return family;
        if (family == CodecFamily::Bool || family == CodecFamily::StatusInt || family == CodecFamily::LinearInt ||
            family == CodecFamily::SmoothInt)
            return CodecFamily::OversampledInt;
        if (family == CodecFamily::SmoothFloat)
            return CodecFamily::OversampledFloat;
        return family;
    };
    if (t == TypeId::BOOL)
        return oversample(CodecFamily::Bool);
    if (integer && info.enumeration)
        return oversample(CodecFamily::StatusInt);
    if (integer && info.timeType)
        return oversample(CodecFamily::LinearInt);
    bool floatOnly = false;
    if (info.pointerOrReference) {
        if (integer)
            return oversample(CodecFamily::StatusInt);
        floatOnly = true;  // go on with the float and byte-string rules
    }
    if (!floatOnly) {
        if (integer && (info.statusLike || IsStatusLikeName(symbolName, info.typeName)))
            return oversample(CodecFamily::StatusInt);
        // An integer with a device marker in its name is coded as a status value; without one it
        // falls to SmoothInt.
        if (ContainsDeviceMarker(symbolName)) {
            if (integer)
                return oversample(CodecFamily::StatusInt);
        } else if (integer) {
            return oversample(CodecFamily::SmoothInt);
        }
    }
    if (t == TypeId::REAL || t == TypeId::LREAL)
        return oversample(CodecFamily::SmoothFloat);
    if (t == TypeId::OBJECT)
        return CodecFamily::Blob;
    if (t == TypeId::STRING)
        return CodecFamily::String;
    if (t == TypeId::WSTRING)
        return CodecFamily::WString;
    return CodecFamily::Plain;
}

// Gives each type name the family that most of its leaves prefer and writes a rule of its own for
// each leaf that differs. With five INT leaves on SmoothInt and two on StatusInt, the result is
// two leaf rules and one INT rule.
Result GenerateDefaultCodecRules(const Cfg::Symbol* symbols, std::size_t count, ITypeResolver* resolver,
                                 Cfg::Type& rulesType) {
    try {
        std::vector<Cfg::Symbol> leaves;
        QV_TRY(ExpandSymbols(symbols, count, resolver, leaves));
        struct Kept {
            std::string name;
            std::string typeName;
            CodecFamily family;
        };
        std::vector<Kept> kept;
        // Keeps the order of first appearance, which the map, sorted by name, would lose.
        std::vector<std::string> typeOrder;
        std::map<std::string, std::array<std::uint32_t, kCodecFamilyCount + 1>> counts;
        for (const Cfg::Symbol& leaf : leaves) {
            const CodecLeafInfo info = DescribeCodecLeaf(leaf, resolver);
            const CodecFamily family = DefaultCodecFamily(info, leaf.Name);
            kept.push_back(Kept{leaf.Name, info.typeName, family});
            auto [it, added] = counts.try_emplace(info.typeName);
            if (added) {
                it->second.fill(0);
                typeOrder.push_back(info.typeName);
            }
            ++it->second[static_cast<std::size_t>(family)];
        }
        std::map<std::string, CodecFamily> familyOfType;
        for (const auto& [name, perFamily] : counts) {
            std::size_t best = 0;
            for (std::size_t f = 1; f < perFamily.size(); ++f) {
                // The strict comparison lets the lowest family number win a tie: two leaves each
                // on StatusInt and SmoothInt choose StatusInt.
                if (perFamily[f] > perFamily[best])
                    best = f;
            }
            familyOfType[name] = static_cast<CodecFamily>(best);
        }
        // Reset after the expansion has succeeded, so a failure there leaves the caller's value as
        // it was.
        rulesType = Cfg::Type();
        // Leaf rules are written ahead of the type rules, whose "*" pattern would match these
        // leaves as well.
        for (const Kept& k : kept) {
            const CodecFamily typeFamily = familyOfType[k.typeName];
            if (k.family == typeFamily)
                continue;
            Cfg::MemberInfo rule;
            rule.Name = k.name;
            rule.TypeName = k.typeName;
            // Escaped because names such as "a[3]" contain characters that a wildcard pattern
            // would interpret. Above 255 characters the pattern is left out and the rule carries
            // just its names and codec.
            const std::string pattern = GlobEscape(k.name);
            if (pattern.size() <= 255)
                rule.Properties.emplace_back("Pattern", pattern);
            rule.Properties.emplace_back("Codec", CodecFamilyName(k.family));
            rulesType.MemberInfos.push_back(std::move(rule));
        }
        for (const std::string& typeName : typeOrder) {
            Cfg::MemberInfo rule;
            rule.Name = typeName;
            rule.TypeName = typeName;
            rule.Properties.emplace_back("Pattern", "*");
            rule.Properties.emplace_back("Codec", CodecFamilyName(familyOfType[typeName]));
            rulesType.MemberInfos.push_back(std::move(rule));
        }
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

}  // namespace QvMeasSrv
