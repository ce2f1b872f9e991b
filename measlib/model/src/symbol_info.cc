/*
 * Looks up symbols and data types by name and turns the raw bytes found into entry objects.
 * IecApplicationSymbolInfo passes its calls on to inner_. GetSymbolInfoByName fetches a symbol's
 * entry, wraps it and resolves its type through the given resolver; without a symbol source it
 * takes the name as a type name instead. SymbolInfoResolver does the same kind of fetch for data
 * types. Both go through FetchEntry, which checks the length an entry claims before other code
 * relies on it.
 */
#include "measlib/model/symbol_info.h"

#include <new>
#include <string>
#include <vector>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/model/symbol_entry_object.h"
#include "measlib/model/type_catalogue.h"

namespace QvMeasSrv {
namespace {

// The top bit is set, so the value is negative as an int32 and passes the "status < 0" tests as a
// failure.
constexpr std::int32_t kNotInitialized = static_cast<std::int32_t>(0x98110718u);

// Fetches the entry of a name through one of the two look-ups: the size
// step, then the data step. A size of 0 gives an empty buffer. An entry
// that claims more bytes than were fetched is refused.
template <class Fetch>
std::int32_t FetchEntry(Fetch fetch, const std::string& name, std::uint32_t minimum, std::vector<std::uint8_t>& out) {
    std::uint32_t size = 0;
    std::int32_t status = fetch(name.c_str(), &size, nullptr);
    if (status < 0)
        return status;
    // The buffer keeps the size of the first step even if the second call changes size, so the
    // check below compares against the bytes really allocated.
    out.assign(size, 0);
    if (size == 0)
        return status;
    status = fetch(name.c_str(), &size, out.data());
    if (status < 0)
        return status;
    // The order matters: the buffer must hold a whole head before its length word is read. With a
    // minimum of 30 and 64 bytes fetched, a claimed length of 30 to 64 passes, while 80 or 12 is
    // refused.
    if (out.size() < minimum || EntryLength(out.data()) > out.size() || EntryLength(out.data()) < minimum)
        return static_cast<std::int32_t>(0x98110706u);
    return status;
}

Result QueryInto(IQvUnknown* object, const InterfaceId& iid, void** out, const char* message) {
    const std::int32_t status = object->QvQueryInterface(iid, out);
    if (status < 0)
        return Result::FromHResult(static_cast<std::uint32_t>(status), message, QV_HERE);
    return Result();
}

}  // namespace

// The two forwarded ids are answered by inner_, so the pointer handed out comes from that object
// and not from this one.
std::int32_t IecApplicationSymbolInfo::QvQueryInterface(const InterfaceId& iid, void** out) {
    if (out == nullptr || iid == kZeroGuid)
        return kQvInvalidParameter;
    if (iid == kIidIQvUnknown || iid == kIidIQvMeasSymbolInfo) {
        *out = static_cast<IQvMeasSymbolInfo*>(this);
        QvAddRef();
        return kQvOk;
    }
    if (iid == kIidSymbolInfoForward1 || iid == kIidSymbolInfoForward2)
        return inner_ ? inner_->QvQueryInterface(iid, out) : kQvNoInterface;
    *out = nullptr;
    return kQvNoInterface;
}

std::int32_t IecApplicationSymbolInfo::Operation3(void* a, void* b, void* c) {
    return inner_ ? inner_->Operation3(a, b, c) : kNotInitialized;
}
std::int32_t IecApplicationSymbolInfo::Operation4(void* a, void* b, void* c) {
    return inner_ ? inner_->Operation4(a, b, c) : kNotInitialized;
}
std::int32_t IecApplicationSymbolInfo::GetSymbolEntryByName(const char* name, std::uint32_t* size, void* buffer) {
    return inner_ ? inner_->GetSymbolEntryByName(name, size, buffer) : kNotInitialized;
}
std::int32_t IecApplicationSymbolInfo::GetDatatypeEntryByName(const char* name, std::uint32_t* size, void* buffer) {
    return inner_ ? inner_->GetDatatypeEntryByName(name, size, buffer) : kNotInitialized;
}
std::int32_t IecApplicationSymbolInfo::Operation7(void* a, void* b, void* c) {
    return inner_ ? inner_->Operation7(a, b, c) : kNotInitialized;
}
std::int32_t IecApplicationSymbolInfo::Operation8(void* a, void* b, void* c) {
    return inner_ ? inner_->Operation8(a, b, c) : kNotInitialized;
}

// On success both outputs hold a reference that the caller must release. The name need not end in
// NUL, but length bytes must be readable, since exactly that many are copied.
Result GetSymbolInfoByName(IQvMeasSymbolInfo* info, IQvMeasTypeResolver* resolver, const char* name, std::size_t length,
                           IQvMeasSymbolEntry** symbol, IQvMeasTypeEntry** type) {
    if (name == nullptr || name[0] == '\0' || length == 0)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Symbol name is null or empty.", QV_HERE);
    if (type == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Type entry output pointer is null.", QV_HERE);
    if (symbol == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Symbol entry output pointer is null.", QV_HERE);
    try {
        const std::string text(name, length);
        if (info != nullptr) {
            std::vector<std::uint8_t> buffer;
            const std::int32_t status = FetchEntry(
                [info](const char* n, std::uint32_t* s, void* b) { return info->GetSymbolEntryByName(n, s, b); }, text,
                QvKpw::kSymbolEntryHeadSize, buffer);
            if (status < 0) {
                return Result::FromHResult(static_cast<std::uint32_t>(status), "Failed to obtain symbol info by name.",
                                           QV_HERE);
            }
            // An empty buffer has no length word to read, so it gets an object with the shared
            // empty entry. Otherwise CreateSymbolEntry copies the bytes, which lets the entry
            // outlive the local buffer; FetchEntry has already made sure that the copy stays
            // inside it.
            QvComRef<IQvMeasSymbolEntry> entry =
                buffer.empty() ? QvComRef<IQvMeasSymbolEntry>(new (std::nothrow) SymbolEntryImpl())
                               : CreateSymbolEntry(reinterpret_cast<const KpwSymbolEntry*>(buffer.data()));
            if (!entry) {
                return Result::FromHResult(0x9811070Au, "Failed to allocate symbol entry.", QV_HERE);
            }
            QV_TRY(QueryInto(entry.Get(), kIidIQvMeasSymbolEntry, reinterpret_cast<void**>(symbol),
                             "Failed to query IQvMeasSymbolEntry interface."));
            // This pointer is only lent by the entry's cache. The query below takes a reference
            // for the caller, and entry keeps the type alive until then.
            IQvMeasTypeEntry* resolved = entry->GetType(resolver);
            if (resolved == nullptr)
                return Result::FromHResult(0x9811070Cu, "Failed to resolve symbol type.", QV_HERE);
            return QueryInto(resolved, kIidIQvMeasTypeEntry, reinterpret_cast<void**>(type),
                             "Failed to query IQvMeasTypeEntry interface.");
        }
        // With no symbol source there is no entry to read a type name from, so the text itself is
        // resolved as the type. This comes before the symbol is created, so an unknown type leaves
        // *symbol untouched.
        TypeResolverRT wrapper(resolver);
        const TypeEntryPtr resolved = ResolveType(text.c_str(), static_cast<std::uint32_t>(text.size()), &wrapper);
        if (!resolved)
            return Result::FromHResult(0x9811070Cu, "Failed to resolve type '" + text + "'.", QV_HERE);
        // The caller still gets a symbol object here, built from a default Cfg::Symbol; it does
        // not carry the requested name.
        QvComRef<IQvMeasSymbolEntry> entry = CreateSymbolEntry(Cfg::Symbol());
        if (!entry)
            return Result::FromCodeText(ErrorCode::OutOfMemory, "Failed to allocate symbol entry.", QV_HERE);
        QV_TRY(QueryInto(entry.Get(), kIidIQvMeasSymbolEntry, reinterpret_cast<void**>(symbol),
                         "Failed to query IQvMeasSymbolEntry interface."));
        return QueryInto(resolved.Get(), kIidIQvMeasTypeEntry, reinterpret_cast<void**>(type),
                         "Failed to query IQvMeasTypeEntry interface.");
    } catch (...) {
        // Building the string, the buffer or a message can throw, for example when memory runs
        // out; the caller gets a Result instead of an exception.
        return Result::FromCode(ErrorCode::Internal);
    }
}

// A null reference stands for every failure: no source, an empty name, a failed or empty fetch, or
// an exception. The status code is not passed on, and the GUID argument plays no part in the
// look-up.
QvComRef<IQvMeasTypeEntry> SymbolInfoResolver::Resolve(const char* name, std::uint32_t length, const GUID*) {
    if (!info_ || name == nullptr || name[0] == '\0' || length == 0)
        return QvComRef<IQvMeasTypeEntry>();
    try {
        std::vector<std::uint8_t> buffer;
        IQvMeasSymbolInfo* info = info_.Get();
        const std::int32_t status = FetchEntry(
            [info](const char* n, std::uint32_t* s, void* b) { return info->GetDatatypeEntryByName(n, s, b); },
            std::string(name, length), QvKpw::kDatatypeEntryHeadSize, buffer);
        if (status < 0 || buffer.empty())
            return QvComRef<IQvMeasTypeEntry>();
        return CreateTypeEntry(reinterpret_cast<const KpwDatatypeEntry*>(buffer.data()));
    } catch (...) {
        return QvComRef<IQvMeasTypeEntry>();
    }
}

}  // namespace QvMeasSrv
