/*
 * Wraps one raw symbol entry in a reference-counted object and resolves the entry's type on first
 * request. entry_ points to a heap block that the object owns, to a caller's entry or to the
 * static empty one, and borrowed_ tells whether it may be freed. Both Init methods drop the old
 * block before they install a new one, so entry_ is never null. The constructors only log a failed
 * Init, and the CreateSymbolEntry functions return the object all the same.
 */
#include "measlib/model/symbol_entry_object.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "measlib/foundation/error_codes.h"
#include "measlib/model/model_log.h"
#include "measlib/model/type_catalogue.h"
#include "measlib/model/type_entries.h"
#include "measlib/model/type_resolvers.h"

namespace QvMeasSrv {
namespace {

// Entry length 30, everything else 0.
alignas(4) const std::uint8_t kEmptySymbolEntry[QvKpw::kSymbolEntryHeadSize] = {30};

}  // namespace

const KpwSymbolEntry* SharedEmptySymbolEntry() noexcept {
    return reinterpret_cast<const KpwSymbolEntry*>(kEmptySymbolEntry);
}

SymbolEntryImpl::SymbolEntryImpl() noexcept : entry_(SharedEmptySymbolEntry()) {}

SymbolEntryImpl::SymbolEntryImpl(const Cfg::Symbol& symbol) : entry_(SharedEmptySymbolEntry()) {
    Result result = InitFromSymbol(symbol);
    if (!result.IsOk())
        ModelLogResult(result);
}

SymbolEntryImpl::SymbolEntryImpl(const KpwSymbolEntry* entry, bool copy) : entry_(SharedEmptySymbolEntry()) {
    Result result = InitFromEntry(entry, copy);
    if (!result.IsOk())
        ModelLogResult(result);
}

SymbolEntryImpl::~SymbolEntryImpl() {
    FreeOwned();
    if (IQvMeasTypeEntry* type = type_.exchange(nullptr))
        type->QvRelease();
}

// Going back to the empty entry after the free makes a second call harmless. The constructors set
// only entry_ before Init calls this, so borrowed_ has to start out true, or the static array
// would be passed to free().
void SymbolEntryImpl::FreeOwned() noexcept {
    if (!borrowed_)
        std::free(const_cast<KpwSymbolEntry*>(entry_));
    BorrowEmpty();
}

void SymbolEntryImpl::BorrowEmpty() noexcept {
    borrowed_ = true;
    entry_ = SharedEmptySymbolEntry();
}

Result SymbolEntryImpl::InitFromSymbol(const Cfg::Symbol& symbol) {
    FreeOwned();
    const std::uint32_t size = SymbolEntrySize(symbol);
    if (size == 0xFFFFFFFFu) {
        return Result::FromCodeString(ErrorCode::InvalidSize,
                                      "Symbol '" + symbol.Name.substr(0, 64) + "' is too large for an entry.", QV_HERE);
    }
    void* memory = std::calloc(1, size);
    if (memory == nullptr)
        return Result();
    // The block is given its length and its owner before it is filled: WriteSymbolEntry gets no
    // size argument, and if it fails, FreeOwned still finds the block.
    auto* entry = static_cast<KpwSymbolEntry*>(memory);
    StoreU32(entry, size);
    entry_ = entry;
    borrowed_ = false;
    return WriteSymbolEntry(symbol, entry);
}

// A borrowed entry must outlive this object or the next Init. The old block is freed first, so
// entry must not point into it. Null gives an owned, zeroed head of 30 bytes, whatever copy says.
Result SymbolEntryImpl::InitFromEntry(const KpwSymbolEntry* entry, bool copy) {
    FreeOwned();
    if (entry == nullptr) {
        void* memory = std::calloc(1, QvKpw::kSymbolEntryHeadSize);
        if (memory == nullptr)
            return Result();
        StoreU32(memory, QvKpw::kSymbolEntryHeadSize);
        entry_ = static_cast<KpwSymbolEntry*>(memory);
        borrowed_ = false;
        return Result();
    }
    if (!copy) {
        entry_ = entry;
        borrowed_ = true;
        return Result();
    }
    // An entry never claims less than its own length word.
    const std::uint32_t length = std::max<std::uint32_t>(EntryLength(entry), 4);
    void* memory = std::malloc(length);
    if (memory == nullptr)
        return Result();
    std::memcpy(memory, entry, length);
    entry_ = static_cast<KpwSymbolEntry*>(memory);
    borrowed_ = false;
    return Result();
}

std::uint32_t SymbolEntryImpl::QvAddRef() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }

std::uint32_t SymbolEntryImpl::QvRelease() {
    // The last release must see the writes other threads made before theirs, hence acq_rel. The
    // local count is returned because the object may be gone by then.
    const std::uint32_t count = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0)
        delete this;
    return count;
}

std::int32_t SymbolEntryImpl::QvQueryInterface(const InterfaceId& iid, void** out) {
    if (out == nullptr)
        return kQvInvalidParameter;
    *out = nullptr;
    if (iid == kIidIQvUnknown || iid == kIidIQvMeasSymbolEntry) {
        *out = static_cast<IQvMeasSymbolEntry*>(this);
        QvAddRef();
        return kQvOk;
    }
    return kQvNoInterface;
}

// The returned pointer carries no reference of its own and lives as long as this object. Once a
// type is cached, later calls ignore their resolver; a failed attempt is not cached, so the next
// call tries again.
IQvMeasTypeEntry* SymbolEntryImpl::GetType(IQvMeasTypeResolver* resolver) {
    if (IQvMeasTypeEntry* cached = type_.load(std::memory_order_acquire))
        return cached;
    const char* typeName = SymbolEntryTypeName(entry_);
    const std::uint32_t length = SymbolEntryTypeNameLength(entry_);
    QvComRef<IQvMeasTypeEntry> resolved;
    if (resolver != nullptr) {
        TypeResolverRT wrapper(resolver);
        resolved = wrapper.Resolve(typeName, length, nullptr);
    } else {
        resolved = ResolveType(typeName, nullptr);
    }
    if (!resolved)
        return nullptr;
    IQvMeasTypeEntry* expected = nullptr;
    IQvMeasTypeEntry* candidate = resolved.Get();
    // If two threads resolve at once, one exchange succeeds. The loser finds the winner's pointer
    // in expected, and its own reference is dropped when resolved goes out of scope.
    if (type_.compare_exchange_strong(expected, candidate, std::memory_order_acq_rel)) {
        resolved.Detach();  // the cache keeps this reference
        return candidate;
    }
    return expected;  // another thread filled the cache first
}

QvComRef<IQvMeasSymbolEntry> CreateSymbolEntry(const Cfg::Symbol& symbol) {
    auto* object = new (std::nothrow) SymbolEntryImpl(symbol);
    return QvComRef<IQvMeasSymbolEntry>(object);
}

QvComRef<IQvMeasSymbolEntry> CreateSymbolEntry(const Cfg::Symbol* symbol) {
    if (symbol == nullptr)
        return QvComRef<IQvMeasSymbolEntry>();
    return CreateSymbolEntry(*symbol);
}

// Copies the entry, so the caller's buffer may go away afterwards.
QvComRef<IQvMeasSymbolEntry> CreateSymbolEntry(const KpwSymbolEntry* entry) {
    if (entry == nullptr)
        return QvComRef<IQvMeasSymbolEntry>();
    auto* object = new (std::nothrow) SymbolEntryImpl(entry, true);
    return QvComRef<IQvMeasSymbolEntry>(object);
}

}  // namespace QvMeasSrv
