#include "measlib/model/type_resolvers.h"

#include <cstring>
#include <new>

#include "measlib/model/type_catalogue.h"
#include "measlib/model/type_entry_convert.h"

namespace QvMeasSrv {

QvComRef<IQvMeasTypeEntry> ITypeResolver::Resolve(const char* name) {
    if (name == nullptr || name[0] == '\0')
        return {};
    return Resolve(name, static_cast<std::uint32_t>(std::strlen(name)), nullptr);
}

QvComRef<IQvMeasTypeEntry> DefaultTypeResolver::Resolve(const char* name, std::uint32_t length, const GUID* typeGuid) {
    if (name == nullptr || length == 0)
        return {};
    QvComRef<IQvMeasTypeEntry> entry = ResolveType(name, length, nullptr);
    if (!entry && typeGuid != nullptr)
        entry = ResolveTypeByGuid(*typeGuid, nullptr);
    return entry;
}

QvComRef<IQvMeasTypeEntry> UploadTypeResolver::Resolve(const char* name, std::uint32_t length, const GUID* typeGuid) {
    if (area_ == nullptr || name == nullptr || name[0] == '\0' || length == 0)
        return {};
    const std::string_view wanted(name, length);
    UploadAreaWalker walker(*area_);
    while (const std::uint8_t* raw = walker.Next()) {
        const auto* entry = reinterpret_cast<const KpwDatatypeEntry*>(raw);
        DatatypeEntryLayout layout;
        if (!LayoutDatatypeEntry(entry, EntryWalk::Texts, layout))
            continue;
        bool match = EntryText(entry, layout.name, entry->nameLength) == wanted;
        if (!match && typeGuid != nullptr) {
            const std::uint8_t* slot = DatatypeEntryGuidSlot(entry);
            match = slot != nullptr && std::memcmp(slot, typeGuid, sizeof(GUID)) == 0;
        }
        if (match) {
            auto* impl = new (std::nothrow) TypeEntryImpl(entry, true);
            return impl != nullptr ? QvComRef<IQvMeasTypeEntry>(impl) : QvComRef<IQvMeasTypeEntry>();
        }
    }
    return {};
}

TypeResolverRT::TypeResolverRT(IQvMeasTypeResolver* resolver) noexcept : resolver_(resolver) {
    if (resolver_ != nullptr)
        resolver_->QvAddRef();
}

TypeResolverRT::~TypeResolverRT() {
    if (resolver_ != nullptr)
        resolver_->QvRelease();
}

QvComRef<IQvMeasTypeEntry> TypeResolverRT::Resolve(const char* name, std::uint32_t length, const GUID* typeGuid) {
    if (resolver_ == nullptr)
        return {};
    IQvMeasTypeEntry* entry = nullptr;
    const std::int32_t status = resolver_->ResolveType(name, length, typeGuid, &entry);
    if (status < 0) {
        if (entry != nullptr)
            entry->QvRelease();
        return {};
    }
    return QvComRef<IQvMeasTypeEntry>::Adopt(entry);
}

std::int32_t MeasTypeResolver::QvQueryInterface(const InterfaceId& iid, void** out) {
    if (out == nullptr)
        return kQvInvalidParameter;
    *out = nullptr;
    if (iid != kIidIQvUnknown && iid != kIidIQvMeasTypeResolver)
        return kQvNoInterface;
    *out = static_cast<IQvMeasTypeResolver*>(this);
    QvAddRef();
    return kQvOk;
}

std::int32_t MeasTypeResolver::ResolveType(const char* name, const GUID* typeGuid, IQvMeasTypeEntry** entry) {
    if (name == nullptr || name[0] == '\0')
        return kQvInvalidParameter;
    return ResolveType(name, static_cast<std::uint32_t>(std::strlen(name)), typeGuid, entry);
}

std::int32_t MeasTypeResolver::ResolveType(const char* name, std::uint32_t length, const GUID* typeGuid,
                                           IQvMeasTypeEntry** entry) {
    if (resolver_ == nullptr)
        return kQvNotInitialized;
    QvComRef<IQvMeasTypeEntry> found = resolver_->Resolve(name, length, typeGuid);
    if (!found)
        return kQvNotFound;
    return found->QvQueryInterface(kIidIQvMeasTypeEntry, reinterpret_cast<void**>(entry));
}

}  // namespace QvMeasSrv
