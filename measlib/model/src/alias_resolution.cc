#include "measlib/model/alias_resolution.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "measlib/foundation/strings.h"
#include "measlib/model/model_log.h"
#include "measlib/model/type_catalogue.h"
#include "measlib/model/type_entry_queries.h"
#include "measlib/model/type_ids.h"
#include "measlib/model/type_record_order.h"

namespace QvMeasSrv {

namespace {

constexpr std::size_t kMaxSteps = 16;

struct EntryFacts {
    std::string_view name;
    std::string_view base;
    bool isEnumeration = false;
    bool isPointer = false;
    bool isReference = false;
};

bool FactsOf(const KpwDatatypeEntry* entry, EntryFacts& facts) noexcept {
    DatatypeEntryLayout layout;
    if (!LayoutDatatypeEntry(entry, EntryWalk::Texts, layout))
        return false;
    facts.name = EntryText(entry, layout.name, entry->nameLength);
    facts.base = EntryText(entry, layout.type, entry->typeLength);
    facts.isEnumeration = (entry->flags & QvKpw::DatatypeFlag::Enums) != 0;
    facts.isPointer = IsPointerType(entry);
    facts.isReference = IsReferenceType(entry);
    return true;
}

}  // namespace

AliasResolution ResolveAliasChain(const KpwDatatypeEntry* start, std::uint8_t mode, ITypeResolver* resolver,
                                  bool follow) {
    AliasResolution result;
    EntryFacts facts;
    if (start == nullptr || !FactsOf(start, facts))
        return result;
    const std::string_view startName = facts.name;
    std::array<QvComRef<IQvMeasTypeEntry>, kMaxSteps> visited;
    std::size_t steps = 0;
    const KpwDatatypeEntry* current = start;
    for (;;) {
        result.isEnumeration |= facts.isEnumeration;
        result.isPointer |= facts.isPointer;
        result.isReference |= facts.isReference;
        result.isTimeType |= IsTimeTypeName(facts.name);
        result.isStatusLike |= IsStatusLikeName({}, facts.name);

        if (facts.base.empty() || current->arrayDimensions != 0)
            break;
        const TypeId id = TypeIdFromName(facts.name.data(), static_cast<std::uint32_t>(facts.name.size()));
        if (id == TypeId::STRING || id == TypeId::WSTRING)
            break;
        const bool structured = current->subItemCount != 0 || (current->flags & QvKpw::DatatypeFlag::Methods) != 0;
        if (structured && !facts.isEnumeration)
            break;
        const bool indirect = facts.isPointer || facts.isReference;
        if ((mode & (indirect ? kAliasFollowPointers : kAliasFollowPlain)) == 0)
            break;

        QvComRef<IQvMeasTypeEntry> base =
            ResolveType(facts.base.data(), static_cast<std::uint32_t>(facts.base.size()), resolver);
        if (!base) {
            result.status = 1;
            break;
        }
        if (!indirect && DatatypeEntryMemorySize(current) != DatatypeEntryMemorySize(base->GetEntry())) {
            ModelLogText(LogLevel::Warning, "Alias " + std::string(facts.name) + " is not resolved to its base type " +
                                                std::string(facts.base) + " because their memory sizes differ.");
            break;
        }
        EntryFacts next;
        if (!FactsOf(base->GetEntry(), next))
            break;
        const bool circular = next.name == startName ||
                              std::any_of(visited.begin(), visited.begin() + steps,
                                          [&](const auto& seen) { return NameEquals(next.name, seen->GetEntry()); });
        if (circular || steps == kMaxSteps)
            break;
        current = base->GetEntry();
        visited[steps++] = std::move(base);
        facts = next;
        if (!follow)
            break;
    }
    if (steps != 0)
        result.entry = visited[steps - 1];
    return result;
}

QvComRef<IQvMeasTypeEntry> ResolveAliasChain(IQvMeasTypeEntry* entry, std::uint8_t mode, ITypeResolver* resolver,
                                             bool follow) {
    if (entry == nullptr)
        return {};
    return ResolveAliasChain(entry->GetEntry(), mode, resolver, follow).entry;
}

AliasResolution ResolveAlias(const KpwDatatypeEntry* entry, ITypeResolver* resolver, bool follow) {
    AliasResolution result = ResolveAliasChain(entry, kAliasFollowPlain, resolver, follow);
    if (result.status == 1) {
        result.entry = nullptr;
    } else if (result.entry) {
        result.status = 2;
    }
    return result;
}

AliasResolution ResolveAlias(IQvMeasTypeEntry* entry, ITypeResolver* resolver, bool follow) {
    if (entry == nullptr)
        return {};
    return ResolveAlias(entry->GetEntry(), resolver, follow);
}

QvComRef<IQvMeasTypeEntry> ResolveAliasTarget(IQvMeasTypeEntry* entry, std::uint8_t mode, ITypeResolver* resolver,
                                              bool follow) {
    if (entry == nullptr)
        return {};
    QvComRef<IQvMeasTypeEntry> reached = ResolveAliasChain(entry->GetEntry(), mode, resolver, follow).entry;
    return reached ? reached : QvComRef<IQvMeasTypeEntry>(entry);
}

bool HaveSameBaseType(IQvMeasTypeEntry* a, IQvMeasTypeEntry* b, ITypeResolver* resolver) {
    if (a == nullptr || b == nullptr)
        return false;
    AliasResolution ra = ResolveAlias(a, resolver, true);
    AliasResolution rb = ResolveAlias(b, resolver, true);
    IQvMeasTypeEntry* fa = ra.IsResolved() ? ra.entry.Get() : a;
    IQvMeasTypeEntry* fb = rb.IsResolved() ? rb.entry.Get() : b;
    return GetTypeNameString(fa) == GetTypeNameString(fb);
}

bool IsTimeTypeName(std::string_view name) noexcept {
    static constexpr std::string_view kNames[] = {"DATE",  "DATE_AND_TIME",  "DCTIME",      "DT",    "FILETIME",
                                                  "LDATE", "LDATE_AND_TIME", "LDT",         "LTIME", "LTIME_OF_DAY",
                                                  "LTOD",  "TIME",           "TIME_OF_DAY", "TOD"};
    return std::binary_search(std::begin(kNames), std::end(kNames), name);
}

bool IsStatusLikeName(std::string_view first, std::string_view second) noexcept {
    if (second == "HRESULT")
        return true;
    for (std::string_view name : {first, second}) {
        if (name.empty())
            continue;
        if (ContainsNoCase(name.data(), name.size(), "status", 6) ||
            ContainsNoCase(name.data(), name.size(), "error", 5) ||
            ContainsNoCase(name.data(), name.size(), "state", 5) ||
            ContainsWordNoCase(name.data(), name.size(), "err", 3)) {
            return true;
        }
    }
    return false;
}

const std::uint8_t* FindDatatypeEntryAttribute(const KpwDatatypeEntry* entry, const char* name,
                                               std::uint32_t length) noexcept {
    if (entry == nullptr || name == nullptr || name[0] == '\0' || length == 0)
        return nullptr;
    if ((entry->flags & QvKpw::DatatypeFlag::Attributes) == 0)
        return nullptr;
    DatatypeEntryLayout layout;
    if (!LayoutDatatypeEntry(entry, EntryWalk::Blocks, layout))
        return nullptr;
    AttributeWalker walker(entry, layout.attributes, layout.length);
    AttributeRecord record;
    while (walker.Next(record)) {
        if (record.name.size() == length && std::strncmp(record.name.data(), name, length) == 0)
            return record.address;
    }
    return nullptr;
}

}  // namespace QvMeasSrv
