#include "measlib/model/type_catalogue.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/hash_table.h"
#include "measlib/foundation/lockable.h"
#include "measlib/foundation/string_view.h"
#include "measlib/foundation/value_text.h"
#include "measlib/model/builtin_types.h"
#include "measlib/model/type_entry_convert.h"
#include "measlib/model/type_record_order.h"
#include "measlib/model/type_resolvers.h"
#include "type_entry_internal.h"

namespace QvMeasSrv {

// --- the table ------------------------------------------------------------------------------

namespace {

using TypeKey = BasicStringView<char const>;
// The catalogue's own mutex guards the table; the table itself locks nothing.
using TypeTable = HashTable<TypeKey, TypeEntryPtr, StringViewHash<char const>, std::equal_to<TypeKey>, FakeMutex>;

std::string_view EntryName(IQvMeasTypeEntry* entry) noexcept {
    if (entry == nullptr)
        return {};
    const KpwDatatypeEntry* raw = entry->GetEntry();
    DatatypeEntryLayout layout;
    if (!LayoutDatatypeEntry(raw, EntryWalk::Texts, layout))
        return {};
    return EntryText(raw, layout.name, raw->nameLength);
}

// The key of an entry: a view of its own name inside its raw entry.
TypeKey KeyOf(IQvMeasTypeEntry* entry) noexcept {
    const std::string_view name = EntryName(entry);
    return TypeKey(name.data(), name.size());
}

TypeKey KeyOf(std::string_view name) noexcept { return TypeKey(name.data(), name.size()); }

TypeEntryPtr FindIn(const TypeTable& table, std::string_view name) {
    TypeEntryPtr found;
    return table.Find(KeyOf(name), found) ? found : TypeEntryPtr();
}

template <class Visit>
void WalkEntries(const TypeTable& table, Visit&& visit) {
    table.ForEach([&](const TypeKey&, const TypeEntryPtr& value) { visit(value); });
}

}  // namespace

// --- the catalogue ------------------------------------------------------------------------------

namespace {

class TypeInfoProvider {
  public:
    TypeInfoProvider() {
        // The predefined types: the basic names, then the built-in descriptors.
        std::vector<Cfg::Type> types;
        types.reserve(BasicTypeNames().size() + kBuiltinTypeDescriptorCount);
        for (const std::string& name : BasicTypeNames()) {
            Cfg::Type t;
            MakeBasicType(t, name);
            types.push_back(std::move(t));
        }
        for (std::uint32_t row = 1; row <= kBuiltinTypeDescriptorCount; ++row)
            types.push_back(BuiltinTypeDescriptor(row));
        if (table_.BucketCount() == 0)
            throw std::bad_alloc();
        for (const Cfg::Type& type : types) {
            auto entry = CreateTypeEntryChecked(type);
            if (!entry.IsOk() || !table_.TryInsert(KeyOf(entry.Value().Get()), entry.Value()))
                throw std::bad_alloc();
            predefined_.push_back(std::move(entry).Value());
        }
    }

    ~TypeInfoProvider() {
        while (!predefined_.empty())
            predefined_.pop_back();
    }

    std::mutex& Mutex() noexcept { return mutex_; }
    // Whether the entry is one of the predefined types (fixed from creation).
    bool IsPredefined(const IQvMeasTypeEntry* entry) const noexcept {
        for (const TypeEntryPtr& each : predefined_) {
            if (each.Get() == entry)
                return true;
        }
        return false;
    }
    TypeTable& Table() noexcept { return table_; }

    // Under the lock: the catalogue holds exactly the predefined types again.
    Result Reset() {
        table_.Clear();
        for (const TypeEntryPtr& entry : predefined_) {
            if (!table_.TryInsert(KeyOf(entry.Get()), entry)) {
                return Result::FromCodeText(ErrorCode::Unspecified, "Failed to add predefined type.", QV_HERE);
            }
        }
        return Result();
    }

  private:
    std::mutex mutex_;
    TypeTable table_;
    std::vector<TypeEntryPtr> predefined_;
};

// Created on first use; a creation that throws is retried by the next call.
TypeInfoProvider& Catalogue() {
    static TypeInfoProvider catalogue;
    return catalogue;
}

TypeEntryPtr Lookup(std::string_view name) {
    TypeInfoProvider& catalogue = Catalogue();
    std::lock_guard<std::mutex> lock(catalogue.Mutex());
    return FindIn(catalogue.Table(), name);
}

// The operation boundary of the catalogue: an allocation failure is code
// 0x70A, any other exception its own conversion.
template <class Body>
auto Guarded(Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return Result::FromCode(ErrorCode::OutOfMemory);
    } catch (...) {
        return ResultFromCurrentException();
    }
}

Result TypeNameEmpty(const SourceLocation& where) {
    return Result::FromCodeText(ErrorCode::InvalidParameter, "Type name is empty.", where);
}

Result TypeNull(const SourceLocation& where) {
    return Result::FromCodeText(ErrorCode::InvalidParameter, "Type is null.", where);
}

Result AddFailed(std::string_view name, const SourceLocation& where) {
    return Result::FromCodeString(ErrorCode::OutOfMemory, "Failed to add data type '" + std::string(name) + "'.",
                                  where);
}

// Puts a complete new entry into the catalogue unless its name is there by
// now: look-up and insertion in one hold of the lock.
ResultOr<TypeEntryPtr> Publish(TypeEntryPtr entry, bool& added) {
    if (DatatypeEntryGuidSlot(entry->GetEntry()) == nullptr) {
        return Result::FromCodeText(ErrorCode::Mismatch, "Resulting type entry has no type guid.", QV_HERE);
    }
    const std::string_view name = EntryName(entry.Get());
    TypeInfoProvider& catalogue = Catalogue();
    std::lock_guard<std::mutex> lock(catalogue.Mutex());
    if (TypeEntryPtr known = FindIn(catalogue.Table(), name)) {
        added = false;
        return known;
    }
    if (!catalogue.Table().Insert(KeyOf(name), entry))
        return AddFailed(name, QV_HERE);
    added = true;
    return entry;
}

}  // namespace

Result InitTypeCatalogue() {
    try {
        Catalogue();
    } catch (...) {
        return ResultFromCurrentException();
    }
    return Result();
}

Result ResetTypeCatalogue() {
    return Guarded([&]() -> Result {
        TypeInfoProvider& catalogue = Catalogue();
        std::lock_guard<std::mutex> lock(catalogue.Mutex());
        return catalogue.Reset();
    });
}

ResultOr<TypeEntryPtr> RegisterType(const Cfg::Type& type, bool& added) {
    return Guarded([&]() -> ResultOr<TypeEntryPtr> {
        if (type.Name.empty())
            return TypeNameEmpty(QV_HERE);
        if (TypeEntryPtr known = Lookup(type.Name)) {
            added = false;
            return known;
        }
        ResultOr<TypeEntryPtr> entry = Result::FromCode(ErrorCode::Internal);
        if ((type.Flags & QvKpw::DatatypeFlag::TypeGuid) != 0) {
            entry = CreateTypeEntryChecked(type);
        } else {
            Cfg::Type copy = type;
            copy.TypeGuid = kZeroGuid;
            copy.Flags |= QvKpw::DatatypeFlag::TypeGuid;
            entry = CreateTypeEntryChecked(copy);
        }
        if (!entry.IsOk()) {
            if (entry.Code() == ErrorCode::OutOfMemory)
                return std::move(entry).TakeResult();
            Result failure = std::move(entry).TakeResult();
            return Result::AddContext(failure, "Failed to add data type '" + type.Name + "'.", QV_HERE);
        }
        return Publish(std::move(entry).Value(), added);
    });
}

ResultOr<TypeEntryPtr> RegisterType(const Cfg::Type& type) {
    bool added = false;
    return RegisterType(type, added);
}

ResultOr<TypeEntryPtr> RegisterType(const std::shared_ptr<Cfg::Type>& type, bool& added) {
    if (!type)
        return TypeNull(QV_HERE);
    return RegisterType(*type, added);
}

namespace {

// The record of a raw entry with a name, checked in full.
Result ReadNamedEntry(const KpwDatatypeEntry* entry, Cfg::Type& record) {
    if (entry == nullptr || EntryLength(entry) < QvKpw::kDatatypeEntryHeadSize || entry->nameLength == 0)
        return TypeNameEmpty(QV_HERE);
    return ReadDatatypeEntry(record, entry);
}

// The entry made from a checked raw entry and its record: the raw entry as it
// is when it carries its GUID, else the record with the MD5-derived GUID.
ResultOr<TypeEntryPtr> EntryOfRecord(const KpwDatatypeEntry* entry, Cfg::Type record) {
    if ((entry->flags & QvKpw::DatatypeFlag::TypeGuid) != 0) {
        auto* impl = new (std::nothrow) TypeEntryImpl(entry, true);
        if (impl == nullptr)
            return Result::FromCodeText(ErrorCode::OutOfMemory, "Failed to allocate type entry.", QV_HERE);
        TypeEntryPtr created(impl);
        if (!impl->ConversionResult().IsOk())
            return impl->ConversionResult();
        return created;
    }
    record.TypeGuid = kZeroGuid;
    record.Flags |= QvKpw::DatatypeFlag::TypeGuid;
    return CreateTypeEntryChecked(record);
}

// Whether two descriptions of a type lay its values out and code them alike;
// comments, the type's own properties and GUIDs do not change either.
bool SameLayout(const Cfg::Type& a, const Cfg::Type& b) {
    if (a.Id != b.Id || a.Size != b.Size || a.IsBitType() != b.IsBitType() || a.BaseTypeName != b.BaseTypeName ||
        a.ArrayInfos != b.ArrayInfos || a.MemberInfos.size() != b.MemberInfos.size() ||
        a.EnumInfos.size() != b.EnumInfos.size())
        return false;
    for (std::size_t i = 0; i < a.EnumInfos.size(); ++i) {
        if (a.EnumInfos[i].Name != b.EnumInfos[i].Name || a.EnumInfos[i].Value != b.EnumInfos[i].Value)
            return false;
    }
    for (std::size_t i = 0; i < a.MemberInfos.size(); ++i) {
        const Cfg::MemberInfo& x = a.MemberInfos[i];
        const Cfg::MemberInfo& y = b.MemberInfos[i];
        // A member's properties say how its values are coded (a codec
        // rules type's members name their codecs).
        if (x.Id != y.Id || x.Size != y.Size || x.Offset != y.Offset || x.Flags != y.Flags || x.Name != y.Name ||
            x.TypeName != y.TypeName || x.Properties != y.Properties)
            return false;
    }
    return true;
}

}  // namespace

ResultOr<TypeEntryPtr> RegisterDatatypeEntry(const KpwDatatypeEntry* entry, bool& added) {
    return Guarded([&]() -> ResultOr<TypeEntryPtr> {
        // The entry is checked in full before anything of it is kept.
        Cfg::Type record;
        QV_TRY(ReadNamedEntry(entry, record));
        if (TypeEntryPtr known = Lookup(record.Name)) {
            added = false;
            return known;
        }
        QV_TRY_ASSIGN(TypeEntryPtr created, EntryOfRecord(entry, std::move(record)));
        return Publish(std::move(created), added);
    });
}

ResultOr<TypeEntryPtr> MakeDatatypeEntry(const KpwDatatypeEntry* entry) {
    return Guarded([&]() -> ResultOr<TypeEntryPtr> {
        Cfg::Type record;
        QV_TRY(ReadNamedEntry(entry, record));
        return EntryOfRecord(entry, std::move(record));
    });
}

ResultOr<TypeEntryPtr> CataloguedOrOwnEntry(const KpwDatatypeEntry* entry) {
    return Guarded([&]() -> ResultOr<TypeEntryPtr> {
        Cfg::Type record;
        QV_TRY(ReadNamedEntry(entry, record));
        // The language's own types are laid out as it says.
        const auto fits = [&record](const TypeEntryPtr& known) {
            if (Catalogue().IsPredefined(known.Get()))
                return true;
            Cfg::Type catalogued;
            return known->GetEntry() != nullptr && ReadDatatypeEntry(catalogued, known->GetEntry()).IsOk() &&
                   SameLayout(record, catalogued);
        };
        if (TypeEntryPtr known = Lookup(record.Name))
            return fits(known) ? known : EntryOfRecord(entry, record);
        QV_TRY_ASSIGN(TypeEntryPtr created, EntryOfRecord(entry, record));
        bool added = false;
        QV_TRY_ASSIGN(TypeEntryPtr published, Publish(created, added));
        // Another thread may have catalogued the name meanwhile.
        if (added || fits(published))
            return published;
        return created;
    });
}

ResultOr<TypeEntryPtr> RegisterTypeEntry(IQvMeasTypeEntry* entry, bool& added) {
    if (entry == nullptr)
        return TypeNull(QV_HERE);
    return RegisterDatatypeEntry(entry->GetEntry(), added);
}

ResultOr<TypeEntryPtr> RegisterTypeEntry(const TypeEntryPtr& entry, bool& added) {
    return RegisterTypeEntry(entry.Get(), added);
}

Result RegisterTypes(const std::vector<Cfg::Type>& types) {
    return Guarded([&]() -> Result {
        for (const Cfg::Type& type : types) {
            if (type.Name.empty())
                continue;
            bool added = false;
            QV_TRY(RegisterType(type, added));
        }
        return Result();
    });
}

Result RegisterDatatypeEntries(const KpwDatatypeEntry* first, std::uint32_t count) {
    return Guarded([&]() -> Result {
        if (first == nullptr || count == 0)
            return Result();
        const auto* pos = reinterpret_cast<const std::uint8_t*>(first);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t length = EntryLength(pos);
            if (length == 0)
                break;
            const auto* entry = reinterpret_cast<const KpwDatatypeEntry*>(pos);
            if (length >= QvKpw::kDatatypeEntryHeadSize && entry->nameLength != 0) {
                bool added = false;
                QV_TRY(RegisterDatatypeEntry(entry, added));
            } else if (length < QvKpw::kDatatypeEntryHeadSize) {
                return Result::FromCodeText(ErrorCode::InvalidData, "Invalid entry or entrylength.", QV_HERE);
            }
            pos += length;
        }
        return Result();
    });
}

TypeEntryPtr ResolveType(const char* name, std::uint32_t length, ITypeResolver* resolver) {
    try {
        if (resolver != nullptr) {
            if (TypeEntryPtr entry = resolver->Resolve(name, length, nullptr))
                return entry;
        }
        if (name == nullptr)
            return {};
        return Lookup(std::string_view(name, length));
    } catch (...) {
        return {};  // resolution never fails: nothing found
    }
}

TypeEntryPtr ResolveType(const char* name, ITypeResolver* resolver) {
    const auto length = static_cast<std::uint32_t>(name != nullptr ? std::strlen(name) : 0);
    return ResolveType(name, length, resolver);
}

TypeEntryPtr ResolveType(BasicStringView<char const> name, ITypeResolver* resolver) {
    return ResolveType(name.Data(), static_cast<std::uint32_t>(name.Size()), resolver);
}

TypeEntryPtr ResolveTypeByGuid(const GUID& guid, ITypeResolver* resolver) {
    try {
        if (resolver != nullptr) {
            if (TypeEntryPtr entry = resolver->Resolve("", 0, &guid))
                return entry;
        }
        TypeInfoProvider& catalogue = Catalogue();
        std::lock_guard<std::mutex> lock(catalogue.Mutex());
        TypeEntryPtr found;
        WalkEntries(catalogue.Table(), [&](const TypeEntryPtr& value) {
            if (found)
                return;
            const std::uint8_t* slot = DatatypeEntryGuidSlot(value->GetEntry());
            if (slot != nullptr && std::memcmp(slot, &guid, sizeof(GUID)) == 0)
                found = value;
        });
        return found;
    } catch (...) {
        return {};  // resolution never fails: nothing found
    }
}

Result UnregisterType(const char* name) {
    return Guarded([&]() -> Result {
        const std::string_view key = name != nullptr ? std::string_view(name) : std::string_view();
        TypeInfoProvider& catalogue = Catalogue();
        std::lock_guard<std::mutex> lock(catalogue.Mutex());
        if (!catalogue.Table().Erase(KeyOf(key))) {
            return Result::FromCodeString(ErrorCode::NotFound, "Failed to unregister type " + std::string(key) + ".",
                                          QV_HERE);
        }
        return Result();
    });
}

Result UnregisterType(const GUID& guid) {
    return Guarded([&]() -> Result {
        std::string text;
        (void)GuidToString(guid, text);
        TypeInfoProvider& catalogue = Catalogue();
        std::lock_guard<std::mutex> lock(catalogue.Mutex());
        TypeEntryPtr found;
        WalkEntries(catalogue.Table(), [&](const TypeEntryPtr& value) {
            if (found)
                return;
            const std::uint8_t* slot = DatatypeEntryGuidSlot(value->GetEntry());
            if (slot != nullptr && std::memcmp(slot, &guid, sizeof(GUID)) == 0)
                found = value;
        });
        if (!found)
            return Result::FromCodeString(ErrorCode::NotFound, "Type '" + text + "' not found.", QV_HERE);
        if (!catalogue.Table().Erase(KeyOf(found.Get()))) {
            return Result::FromCodeString(ErrorCode::NotFound, "Failed to unregister type " + text + ".", QV_HERE);
        }
        return Result();
    });
}

// --- listings and data-type areas ------------------------------------------------------------------

namespace {

Result AddTypeFailed(const SourceLocation& where) {
    return Result::FromCodeText(ErrorCode::Unspecified, "Failed to add type to upload.", where);
}

// Serialises the type into a new slot of the area.
Result AppendType(UploadEntryArea& area, const Cfg::Type& type) {
    const std::uint32_t size = DatatypeEntrySize(type);
    // A type too large for an entry: the writer says why before anything is reserved.
    if (size == 0xFFFFFFFFu)
        return WriteDatatypeEntry(type, nullptr);
    return WriteDatatypeEntry(type, reinterpret_cast<KpwDatatypeEntry*>(area.Allocate(size)));
}

}  // namespace

Result GetRegisteredTypes(std::vector<Cfg::Type>& out) {
    return Guarded([&]() -> Result {
        out.clear();
        {
            TypeInfoProvider& catalogue = Catalogue();
            std::lock_guard<std::mutex> lock(catalogue.Mutex());
            out.resize(catalogue.Table().Count());
            std::size_t i = 0;
            Result failure;
            WalkEntries(catalogue.Table(), [&](const TypeEntryPtr& value) {
                if (!failure.IsOk())
                    return;
                failure = ReadDatatypeEntry(out[i++], value->GetEntry());
            });
            QV_TRY(failure);
        }
        std::sort(out.begin(), out.end(), [](const Cfg::Type& a, const Cfg::Type& b) { return TypeNameLess(a, b); });
        return Result();
    });
}

Result GetRegisteredTypes(std::vector<std::shared_ptr<Cfg::Type>>& out) {
    return Guarded([&]() -> Result {
        out.clear();
        {
            TypeInfoProvider& catalogue = Catalogue();
            std::lock_guard<std::mutex> lock(catalogue.Mutex());
            out.reserve(catalogue.Table().Count());
            Result failure;
            WalkEntries(catalogue.Table(), [&](const TypeEntryPtr& value) {
                if (!failure.IsOk())
                    return;
                auto type = std::make_shared<Cfg::Type>();
                failure = ReadDatatypeEntry(*type, value->GetEntry());
                out.push_back(std::move(type));
            });
            QV_TRY(failure);
        }
        std::sort(out.begin(), out.end(), [](const std::shared_ptr<Cfg::Type>& a, const std::shared_ptr<Cfg::Type>& b) {
            return TypeNameLess(a, b);
        });
        return Result();
    });
}

Result GetRegisteredTypeEntries(std::vector<TypeEntryPtr>& out) {
    return Guarded([&]() -> Result {
        out.clear();
        {
            TypeInfoProvider& catalogue = Catalogue();
            std::lock_guard<std::mutex> lock(catalogue.Mutex());
            out.reserve(catalogue.Table().Count());
            WalkEntries(catalogue.Table(), [&](const TypeEntryPtr& value) { out.push_back(value); });
        }
        std::sort(out.begin(), out.end(),
                  [](const TypeEntryPtr& a, const TypeEntryPtr& b) { return TypeNameLess(a, b); });
        return Result();
    });
}

ResultOr<UploadEntryArea> BuildRegisteredTypeArea() {
    return Guarded([&]() -> ResultOr<UploadEntryArea> {
        UploadEntryArea area;
        TypeInfoProvider& catalogue = Catalogue();
        std::lock_guard<std::mutex> lock(catalogue.Mutex());
        bool failed = false;
        WalkEntries(catalogue.Table(), [&](const TypeEntryPtr& value) {
            if (failed)
                return;
            const KpwDatatypeEntry* raw = value->GetEntry();
            std::uint8_t* slot = raw != nullptr ? area.Allocate(EntryLength(raw)) : nullptr;
            if (slot == nullptr) {
                failed = true;
                return;
            }
            std::memcpy(slot, raw, EntryLength(raw));
        });
        if (failed)
            return AddTypeFailed(QV_HERE);
        return area;
    });
}

ResultOr<UploadEntryArea> BuildDatatypeArea(const std::vector<Cfg::Type>& types) {
    return Guarded([&]() -> ResultOr<UploadEntryArea> {
        UploadEntryArea area;
        for (const Cfg::Type& type : types)
            QV_TRY(AppendType(area, type));
        return area;
    });
}

ResultOr<UploadEntryArea> BuildDatatypeArea(const std::vector<std::shared_ptr<Cfg::Type>>& types) {
    return Guarded([&]() -> ResultOr<UploadEntryArea> {
        UploadEntryArea area;
        for (const auto& type : types) {
            if (type)
                QV_TRY(AppendType(area, *type));
        }
        return area;
    });
}

ResultOr<UploadEntryArea> BuildDatatypeArea(const std::vector<TypeEntryPtr>& types) {
    return Guarded([&]() -> ResultOr<UploadEntryArea> {
        UploadEntryArea area;
        for (const TypeEntryPtr& entry : types) {
            if (!entry)
                continue;
            const KpwDatatypeEntry* raw = entry->GetEntry();
            std::uint8_t* slot = raw != nullptr ? area.Allocate(EntryLength(raw)) : nullptr;
            if (slot == nullptr)
                return AddTypeFailed(QV_HERE);
            std::memcpy(slot, raw, EntryLength(raw));
        }
        return area;
    });
}

ResultOr<QvKpw::SymbolAndTypeUpload> BuildRegisteredTypeUpload() {
    return Guarded([&]() -> ResultOr<QvKpw::SymbolAndTypeUpload> {
        QvKpw::SymbolAndTypeUpload upload = QvKpw::SymbolAndTypeUpload::Create();
        TypeInfoProvider& catalogue = Catalogue();
        std::lock_guard<std::mutex> lock(catalogue.Mutex());
        bool failed = false;
        WalkEntries(catalogue.Table(), [&](const TypeEntryPtr& value) {
            if (failed)
                return;
            const KpwDatatypeEntry* raw = value->GetEntry();
            if (raw == nullptr || !upload.AddDatatypeEntry(raw))
                failed = true;
        });
        if (failed)
            return AddTypeFailed(QV_HERE);
        return upload;
    });
}

std::uint32_t RegisteredTypesByteSize() {
    TypeInfoProvider& catalogue = Catalogue();
    std::lock_guard<std::mutex> lock(catalogue.Mutex());
    std::uint64_t sum = 0;
    WalkEntries(catalogue.Table(), [&](const TypeEntryPtr& value) {
        if (const KpwDatatypeEntry* raw = value->GetEntry())
            sum += EntryLength(raw);
    });
    return sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(sum);
}

std::uint32_t RegisteredTypeUploadSize() {
    const std::uint64_t size = std::uint64_t{RegisteredTypesByteSize()} + QvKpw::kUploadHeaderSize;
    return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size);
}

std::uint32_t RegisteredTypeCount() {
    TypeInfoProvider& catalogue = Catalogue();
    std::lock_guard<std::mutex> lock(catalogue.Mutex());
    return catalogue.Table().Count();
}

std::uint32_t TypeCatalogueBucketCount() {
    TypeInfoProvider& catalogue = Catalogue();
    std::lock_guard<std::mutex> lock(catalogue.Mutex());
    return catalogue.Table().BucketCount();
}

std::uint32_t TypeCatalogueCapacity() {
    TypeInfoProvider& catalogue = Catalogue();
    std::lock_guard<std::mutex> lock(catalogue.Mutex());
    return catalogue.Table().NodeCapacity();
}

}  // namespace QvMeasSrv
