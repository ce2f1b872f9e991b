// Symbol information of a PLC application: the component interface through
// which an application hands out the raw KPW symbol entry of a symbol name
// and the raw data-type entry of a type name, a wrapper that presents an
// inner symbol-information object under a fixed identity, the look-up of a
// symbol (or type) by name, and a type resolver over symbol information.
//
// Both look-ups follow one two-step protocol: called with the size variable 0
// and no buffer they report the byte size; called again with a buffer of that
// size they fill it. A null name stands for all entries, back to back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "measlib/foundation/result.h"
#include "measlib/foundation/rt_interfaces.h"
#include "measlib/model/com_ref.h"
#include "measlib/model/symbol_entry.h"
#include "measlib/model/type_entries.h"
#include "measlib/model/type_ids.h"
#include "measlib/model/type_resolvers.h"

namespace QvMeasSrv {

inline constexpr InterfaceId kIidIQvMeasSymbolInfo = MakeGuid("8d8610bd-f8ec-4e8a-a694-1ce7a43ffdf2");
// Two further interfaces of an application's symbol information that the
// wrapper hands through to the inner object.
inline constexpr InterfaceId kIidSymbolInfoForward1 = MakeGuid("7a59cb0b-d303-4ad6-848c-7a7efc5ab73c");
inline constexpr InterfaceId kIidSymbolInfoForward2 = MakeGuid("a4b7ab10-e599-4223-9e9f-d8e321942f9c");

class IQvMeasSymbolInfo : public IQvUnknown {
  public:
    // Operations the library does not call; wrappers pass them on unchanged.
    virtual std::int32_t Operation3(void* a, void* b, void* c) = 0;
    virtual std::int32_t Operation4(void* a, void* b, void* c) = 0;
    virtual std::int32_t GetSymbolEntryByName(const char* name, std::uint32_t* size, void* buffer) = 0;
    virtual std::int32_t GetDatatypeEntryByName(const char* name, std::uint32_t* size, void* buffer) = 0;
    virtual std::int32_t Operation7(void* a, void* b, void* c) = 0;
    virtual std::int32_t Operation8(void* a, void* b, void* c) = 0;

  protected:
    ~IQvMeasSymbolInfo() = default;
};

// Presents an inner symbol-information object (null allowed) under its own
// identity. Not reference counted (QvAddRef gives 2, QvRelease 1): its owner
// fixes its lifetime, and it must outlive every reference it hands out.
class IecApplicationSymbolInfo final : public IQvMeasSymbolInfo {
  public:
    explicit IecApplicationSymbolInfo(IQvMeasSymbolInfo* inner) noexcept : inner_(inner) {}
    virtual ~IecApplicationSymbolInfo() = default;

    std::uint32_t QvAddRef() override { return 2; }
    std::int32_t QvQueryInterface(const InterfaceId& iid, void** out) override;
    std::uint32_t QvRelease() override { return 1; }
    // Without an inner object each gives 0x98110718.
    std::int32_t Operation3(void* a, void* b, void* c) override;
    std::int32_t Operation4(void* a, void* b, void* c) override;
    std::int32_t GetSymbolEntryByName(const char* name, std::uint32_t* size, void* buffer) override;
    std::int32_t GetDatatypeEntryByName(const char* name, std::uint32_t* size, void* buffer) override;
    std::int32_t Operation7(void* a, void* b, void* c) override;
    std::int32_t Operation8(void* a, void* b, void* c) override;

  private:
    QvComRef<IQvMeasSymbolInfo> inner_;
};

// With symbol information, `name` (its first `length` characters) is a
// symbol name: the symbol's entry and the entry of its type (through the
// resolver, or the global catalogue). Without, it is a type name: a nameless
// symbol entry and the type. On success both outputs hold a reference the
// caller releases; a symbol output filled before a later failure keeps its
// reference.
Result GetSymbolInfoByName(IQvMeasSymbolInfo* info, IQvMeasTypeResolver* resolver, const char* name, std::size_t length,
                           IQvMeasSymbolEntry** symbol, IQvMeasTypeEntry** type);

// Resolves type names through symbol information (the GUID is not used).
// Every failure gives an empty result; the entries returned own copies.
class SymbolInfoResolver : public ITypeResolver {
  public:
    explicit SymbolInfoResolver(IQvMeasSymbolInfo* info) noexcept : info_(info) {}
    using ITypeResolver::Resolve;
    QvComRef<IQvMeasTypeEntry> Resolve(const char* name, std::uint32_t length, const GUID* typeGuid) override;

  private:
    QvComRef<IQvMeasSymbolInfo> info_;
};

}  // namespace QvMeasSrv
