#include "measlib/model/type_entries.h"

#include <cstring>
#include <new>
#include <string>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/md5.h"
#include "measlib/model/model_log.h"
#include "measlib/model/type_catalogue.h"
#include "measlib/model/type_entry_convert.h"
#include "measlib/model/type_resolvers.h"

namespace QvMeasSrv {

namespace {

// The shared empty entries: entry length 42 (56), every other byte zero.
alignas(8) const std::uint8_t kEmptyDatatypeEntry[42] = {42};
alignas(8) const std::uint8_t kEmptyMethodEntry[56] = {56};

const KpwDatatypeEntry* EmptyDatatypeEntry() { return reinterpret_cast<const KpwDatatypeEntry*>(kEmptyDatatypeEntry); }
const KpwMethodEntry* EmptyMethodEntry() { return reinterpret_cast<const KpwMethodEntry*>(kEmptyMethodEntry); }

// A zero-filled block of `length` bytes whose entry length is `length`; null
// when no memory can be had.
std::uint8_t* AllocateEntry(std::uint32_t length) noexcept {
    auto* block = new (std::nothrow) std::uint8_t[length < 4 ? 4 : length]();
    if (block != nullptr)
        StoreU32(block, length);
    return block;
}

void FreeEntry(const void* entry) noexcept { delete[] static_cast<const std::uint8_t*>(entry); }

std::uint8_t* CopyEntry(const void* entry) noexcept {
    const std::uint32_t length = EntryLength(entry);
    std::uint8_t* block = AllocateEntry(length);
    if (block != nullptr && length > 4)
        std::memcpy(block + 4, static_cast<const std::uint8_t*>(entry) + 4, length - 4);
    return block;
}

// Gives an entry with a GUID block but a zero GUID the digest of its bytes.
void StampDigestGuid(std::uint8_t* entry) noexcept {
    auto* slot = const_cast<std::uint8_t*>(DatatypeEntryGuidSlot(reinterpret_cast<const KpwDatatypeEntry*>(entry)));
    if (slot == nullptr || LoadGuid(slot) != kZeroGuid)
        return;
    const Md5::Digest digest = Md5::Of(entry, EntryLength(entry));
    std::memcpy(slot, digest.data(), digest.size());
}

Result AllocationFailed(const SourceLocation& where) {
    return Result::FromCodeText(ErrorCode::OutOfMemory, "Failed to allocate type entry.", where);
}

std::int32_t QueryInterfaceOf(IQvUnknown* self, const InterfaceId& own, const InterfaceId& iid, void** out) {
    if (out == nullptr)
        return kQvInvalidParameter;
    *out = nullptr;
    if (iid != kIidIQvUnknown && iid != own)
        return kQvNoInterface;
    *out = self;
    self->QvAddRef();
    return kQvOk;
}

std::string_view DatatypeName(const KpwDatatypeEntry* entry) noexcept {
    DatatypeEntryLayout layout;
    if (!LayoutDatatypeEntry(entry, EntryWalk::Texts, layout))
        return {};
    return EntryText(entry, layout.name, entry->nameLength);
}

std::string_view MethodName(const KpwMethodEntry* entry) noexcept {
    if (entry == nullptr || EntryLength(entry) < QvKpw::kMethodEntryHeadSize)
        return {};
    const std::uint16_t length = entry->nameLength;
    if (std::uint64_t{QvKpw::kMethodEntryHeadSize} + length + 1 > EntryLength(entry))
        return {};
    return EntryText(entry, QvKpw::kMethodEntryHeadSize, length);
}

int CompareNames(bool aNull, std::string_view a, bool bNull, std::string_view b) noexcept {
    if (aNull || bNull)
        return aNull == bNull ? 0 : (aNull ? -1 : 1);
    if (a.empty() != b.empty())
        return a.empty() ? -1 : 1;
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca == 0)
            return 0;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

}  // namespace

const std::uint8_t* DatatypeEntryGuidSlot(const KpwDatatypeEntry* entry) noexcept {
    DatatypeEntryLayout layout;
    if (entry == nullptr || (entry->flags & QvKpw::DatatypeFlag::TypeGuid) == 0)
        return nullptr;
    if (!LayoutDatatypeEntry(entry, EntryWalk::Guid, layout))
        return nullptr;
    return reinterpret_cast<const std::uint8_t*>(entry) + layout.guid;
}

// --- TypeEntryImpl ----------------------------------------------------------------------------

TypeEntryImpl::TypeEntryImpl() noexcept : borrowed_(true), entry_(EmptyDatatypeEntry()) {}

TypeEntryImpl::TypeEntryImpl(const Cfg::Type& type) : borrowed_(true), entry_(EmptyDatatypeEntry()) {
    const std::uint32_t length = DatatypeEntrySize(type);
    if (length == 0xFFFFFFFFu) {
        // Too large for an entry: the writer says why, before anything is allocated.
        conversion_ = WriteDatatypeEntry(type, nullptr);
        ModelLogResult(conversion_);
        return;
    }
    std::uint8_t* block = AllocateEntry(length);
    if (block == nullptr) {
        conversion_ = AllocationFailed(QV_HERE);
        return;
    }
    borrowed_ = false;
    entry_ = reinterpret_cast<const KpwDatatypeEntry*>(block);
    conversion_ = WriteDatatypeEntry(type, reinterpret_cast<KpwDatatypeEntry*>(block));
    if (!conversion_.IsOk()) {
        ModelLogResult(conversion_);
        return;
    }
    if (type.TypeGuid == kZeroGuid)
        StampDigestGuid(block);
}

TypeEntryImpl::TypeEntryImpl(const KpwDatatypeEntry* entry, bool copy) : borrowed_(true), entry_(EmptyDatatypeEntry()) {
    if (entry != nullptr && !copy) {
        entry_ = entry;
        return;
    }
    std::uint8_t* block = entry != nullptr ? CopyEntry(entry) : AllocateEntry(QvKpw::kDatatypeEntryHeadSize);
    if (block == nullptr) {
        conversion_ = AllocationFailed(QV_HERE);
        return;
    }
    borrowed_ = false;
    entry_ = reinterpret_cast<const KpwDatatypeEntry*>(block);
    StampDigestGuid(block);
}

TypeEntryImpl::~TypeEntryImpl() {
    if (IQvMeasTypeEntry* base = baseType_.load())
        base->QvRelease();
    if (!borrowed_)
        FreeEntry(entry_);
}

std::uint32_t TypeEntryImpl::QvAddRef() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }

std::uint32_t TypeEntryImpl::QvRelease() {
    const std::uint32_t count = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0)
        delete this;
    return count;
}

std::int32_t TypeEntryImpl::QvQueryInterface(const InterfaceId& iid, void** out) {
    return QueryInterfaceOf(this, kIidIQvMeasTypeEntry, iid, out);
}

IQvMeasTypeEntry* TypeEntryImpl::GetBaseType(IQvMeasTypeResolver* resolver) {
    if (IQvMeasTypeEntry* cached = baseType_.load(std::memory_order_acquire))
        return cached;
    DatatypeEntryLayout layout;
    if (!LayoutDatatypeEntry(entry_, EntryWalk::Texts, layout) || entry_->typeLength == 0)
        return nullptr;
    const char* name = reinterpret_cast<const char*>(entry_) + layout.type;
    const std::uint32_t length = entry_->typeLength;
    QvComRef<IQvMeasTypeEntry> base;
    if (resolver != nullptr) {
        TypeResolverRT bridge(resolver);
        base = bridge.Resolve(name, length, nullptr);
    } else {
        base = ResolveType(name, length, nullptr);
    }
    if (!base)
        return nullptr;
    IQvMeasTypeEntry* expected = nullptr;
    IQvMeasTypeEntry* candidate = base.Get();
    if (baseType_.compare_exchange_strong(expected, candidate, std::memory_order_acq_rel)) {
        base.Detach();  // the cache keeps this reference
        return candidate;
    }
    return expected;  // another thread filled the cache first
}

// --- MethodEntryImpl --------------------------------------------------------------------------------

MethodEntryImpl::MethodEntryImpl() noexcept : borrowed_(true), entry_(EmptyMethodEntry()) {}

MethodEntryImpl::MethodEntryImpl(const Cfg::MethodInfo& method) : borrowed_(true), entry_(EmptyMethodEntry()) {
    const std::uint32_t length = MethodEntrySize(method);
    if (length == 0xFFFFFFFFu) {
        conversion_ = WriteMethodEntry(method, nullptr);
        ModelLogResult(conversion_);
        return;
    }
    std::uint8_t* block = AllocateEntry(length);
    if (block == nullptr) {
        conversion_ = AllocationFailed(QV_HERE);
        return;
    }
    borrowed_ = false;
    entry_ = reinterpret_cast<const KpwMethodEntry*>(block);
    conversion_ = WriteMethodEntry(method, reinterpret_cast<KpwMethodEntry*>(block));
    if (!conversion_.IsOk())
        ModelLogResult(conversion_);
}

MethodEntryImpl::MethodEntryImpl(const KpwMethodEntry* entry, bool copy) : borrowed_(true), entry_(EmptyMethodEntry()) {
    if (entry != nullptr && !copy) {
        entry_ = entry;
        return;
    }
    std::uint8_t* block = entry != nullptr ? CopyEntry(entry) : AllocateEntry(QvKpw::kMethodEntryHeadSize);
    if (block == nullptr) {
        conversion_ = AllocationFailed(QV_HERE);
        return;
    }
    borrowed_ = false;
    entry_ = reinterpret_cast<const KpwMethodEntry*>(block);
}

MethodEntryImpl::MethodEntryImpl(const KpwMethodEntry* entry, IQvUnknown* owner)
    : borrowed_(true), entry_(entry != nullptr ? entry : EmptyMethodEntry()) {
    if (owner != nullptr)
        owner->QvAddRef();
    if (owner_ != nullptr && owner_ != owner)
        owner_->QvRelease();
    owner_ = owner;
}

MethodEntryImpl::~MethodEntryImpl() {
    if (owner_ != nullptr)
        owner_->QvRelease();
    if (!borrowed_)
        FreeEntry(entry_);
}

std::uint32_t MethodEntryImpl::QvAddRef() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }

std::uint32_t MethodEntryImpl::QvRelease() {
    const std::uint32_t count = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0)
        delete this;
    return count;
}

std::int32_t MethodEntryImpl::QvQueryInterface(const InterfaceId& iid, void** out) {
    return QueryInterfaceOf(this, kIidIQvMeasMethodEntry, iid, out);
}

// --- factories ---------------------------------------------------------------------------------------

ResultOr<QvComRef<IQvMeasTypeEntry>> CreateTypeEntryChecked(const Cfg::Type& type) {
    auto* impl = new (std::nothrow) TypeEntryImpl(type);
    if (impl == nullptr)
        return AllocationFailed(QV_HERE);
    QvComRef<IQvMeasTypeEntry> entry(impl);
    if (!impl->ConversionResult().IsOk())
        return impl->ConversionResult();
    return entry;
}

QvComRef<IQvMeasTypeEntry> CreateTypeEntry(const Cfg::Type& type) {
    auto entry = CreateTypeEntryChecked(type);
    return entry.IsOk() ? std::move(entry).Value() : QvComRef<IQvMeasTypeEntry>();
}

QvComRef<IQvMeasTypeEntry> CreateTypeEntry(const Cfg::Type* type) {
    return type != nullptr ? CreateTypeEntry(*type) : QvComRef<IQvMeasTypeEntry>();
}

QvComRef<IQvMeasTypeEntry> CreateTypeEntry(const KpwDatatypeEntry* entry) {
    if (entry == nullptr)
        return {};
    auto* impl = new (std::nothrow) TypeEntryImpl(entry, true);
    if (impl == nullptr)
        return {};
    if (!impl->ConversionResult().IsOk())
        ModelLogResult(impl->ConversionResult());
    return QvComRef<IQvMeasTypeEntry>(impl);
}

QvComRef<IQvMeasMethodEntry> CreateMethodEntry(const Cfg::MethodInfo& method) {
    auto* impl = new (std::nothrow) MethodEntryImpl(method);
    if (impl == nullptr)
        return {};
    QvComRef<IQvMeasMethodEntry> entry(impl);
    if (!impl->ConversionResult().IsOk())
        return {};
    return entry;
}

QvComRef<IQvMeasMethodEntry> CreateMethodEntry(const Cfg::MethodInfo* method) {
    return method != nullptr ? CreateMethodEntry(*method) : QvComRef<IQvMeasMethodEntry>();
}

// --- queries ---------------------------------------------------------------------------------------------

TypeId GetTypeId(IQvMeasTypeEntry* entry) noexcept {
    return entry != nullptr ? DatatypeEntryTypeId(entry->GetEntry()) : TypeId::OBJECT;
}

TypeId GetTypeId(IQvMeasMethodEntry* entry) noexcept {
    if (entry == nullptr || entry->GetEntry() == nullptr)
        return TypeId::OBJECT;
    return MethodEntryTypeId(entry->GetEntry());
}

std::uint32_t GetElementCount(IQvMeasTypeEntry* entry) noexcept {
    return entry != nullptr ? DatatypeEntryElementCount(entry->GetEntry()) : 0;
}

int CompareEntryNames(const KpwDatatypeEntry* a, const KpwDatatypeEntry* b) noexcept {
    return CompareNames(a == nullptr, DatatypeName(a), b == nullptr, DatatypeName(b));
}

int CompareEntryNames(const KpwMethodEntry* a, const KpwMethodEntry* b) noexcept {
    return CompareNames(a == nullptr, MethodName(a), b == nullptr, MethodName(b));
}

int CompareEntryNames(IQvMeasTypeEntry* a, IQvMeasTypeEntry* b) noexcept {
    if (a == nullptr || b == nullptr)
        return a == b ? 0 : (a == nullptr ? -1 : 1);
    return CompareEntryNames(a->GetEntry(), b->GetEntry());
}

int CompareEntryNames(IQvMeasMethodEntry* a, IQvMeasMethodEntry* b) noexcept {
    if (a == nullptr || b == nullptr)
        return a == b ? 0 : (a == nullptr ? -1 : 1);
    return CompareEntryNames(a->GetEntry(), b->GetEntry());
}

}  // namespace QvMeasSrv
