// Type and method entries: the reference-counted component objects in which a
// data type (a raw KPW data-type entry) and a method (a raw KPW method entry)
// travel inside the library. The type catalogue holds them, resolvers return
// them, symbol entries point to them.
//
// A type described without a GUID receives, when it becomes an entry, the MD5
// digest of its serialised entry as its GUID, so equal descriptions get equal
// GUIDs. Reference counts are atomic; the raw entry does not change after
// construction; the base type is resolved once and kept (thread-safe).
#pragma once

#include <atomic>
#include <cstdint>

#include "measlib/foundation/result.h"
#include "measlib/foundation/rt_interfaces.h"
#include "measlib/model/com_ref.h"
#include "measlib/model/config_records.h"
#include "measlib/model/kpw_entries.h"
#include "measlib/model/type_ids.h"

namespace QvMeasSrv {

class IQvMeasTypeResolver;

inline constexpr InterfaceId kIidIQvMeasTypeEntry = MakeGuid("f6c2b769-edf1-4a07-8cba-75becb3171d3");
inline constexpr InterfaceId kIidIQvMeasMethodEntry = MakeGuid("576734d0-185a-416a-af67-e9a03b52817f");

// Status codes of the component operations.
inline constexpr std::int32_t kQvOk = 0;
inline constexpr std::int32_t kQvInvalidParameter = static_cast<std::int32_t>(0x9811070Bu);
inline constexpr std::int32_t kQvNotFound = static_cast<std::int32_t>(0x9811070Cu);
inline constexpr std::int32_t kQvNotInitialized = static_cast<std::int32_t>(0x98110718u);
inline constexpr std::int32_t kQvNoInterface = static_cast<std::int32_t>(0x9811071Au);

class IQvMeasTypeEntry : public IQvUnknown {
  public:
    // The raw data-type entry; never null.
    virtual const KpwDatatypeEntry* GetEntry() = 0;
    virtual const KpwDatatypeEntry* GetEntryData() = 0;
    // The entry of the base type (the type field of the entry), resolved
    // through the resolver or, without one, the global type catalogue. The
    // entry keeps the reference; the caller receives none. Null when the base
    // type cannot be resolved (the next call tries again).
    virtual IQvMeasTypeEntry* GetBaseType(IQvMeasTypeResolver* resolver) = 0;
    virtual ~IQvMeasTypeEntry() = default;
};

class IQvMeasMethodEntry : public IQvUnknown {
  public:
    // The raw method entry; never null.
    virtual const KpwMethodEntry* GetEntry() = 0;
    virtual const KpwMethodEntry* GetEntryData() = 0;
    virtual ~IQvMeasMethodEntry() = default;
};

class TypeEntryImpl final : public IQvMeasTypeEntry {
  public:
    // Borrows the shared empty entry.
    TypeEntryImpl() noexcept;
    // Owns an entry written from the description. When the description cannot
    // be written (a text or list too long for its field) the failure is logged
    // and kept in ConversionResult(); such an entry is not complete.
    explicit TypeEntryImpl(const Cfg::Type& type);
    // copy set: owns a copy; clear: borrows the caller's entry, which must
    // outlive the object; null: owns a new empty 42-byte entry.
    TypeEntryImpl(const KpwDatatypeEntry* entry, bool copy);

    std::uint32_t QvAddRef() override;
    std::int32_t QvQueryInterface(const InterfaceId& iid, void** out) override;
    std::uint32_t QvRelease() override;
    const KpwDatatypeEntry* GetEntry() override { return entry_; }
    const KpwDatatypeEntry* GetEntryData() override { return entry_; }
    IQvMeasTypeEntry* GetBaseType(IQvMeasTypeResolver* resolver) override;

    // Success, or why the description could not be made into an entry
    // (0x70A when no memory could be had).
    const Result& ConversionResult() const noexcept { return conversion_; }
    bool IsBorrowed() const noexcept { return borrowed_; }

  private:
    ~TypeEntryImpl() override;

    bool borrowed_;
    const KpwDatatypeEntry* entry_;
    std::atomic<std::uint32_t> count_{0};
    std::atomic<IQvMeasTypeEntry*> baseType_{nullptr};
    Result conversion_;
};

class MethodEntryImpl final : public IQvMeasMethodEntry {
  public:
    MethodEntryImpl() noexcept;
    explicit MethodEntryImpl(const Cfg::MethodInfo& method);
    MethodEntryImpl(const KpwMethodEntry* entry, bool copy);
    // Borrows the entry and keeps one reference to the owner of its memory.
    MethodEntryImpl(const KpwMethodEntry* entry, IQvUnknown* owner);

    std::uint32_t QvAddRef() override;
    std::int32_t QvQueryInterface(const InterfaceId& iid, void** out) override;
    std::uint32_t QvRelease() override;
    const KpwMethodEntry* GetEntry() override { return entry_; }
    const KpwMethodEntry* GetEntryData() override { return entry_; }

    const Result& ConversionResult() const noexcept { return conversion_; }

  private:
    ~MethodEntryImpl() override;

    bool borrowed_;
    const KpwMethodEntry* entry_;
    std::atomic<std::uint32_t> count_{0};
    IQvUnknown* owner_ = nullptr;
    Result conversion_;
};

using TypeEntryPtr = QvComRef<IQvMeasTypeEntry>;

// --- factories -------------------------------------------------------------------------

// A new entry of the description (not registered anywhere). Empty when the
// description cannot be written as an entry (the failure is logged).
QvComRef<IQvMeasTypeEntry> CreateTypeEntry(const Cfg::Type& type);
QvComRef<IQvMeasTypeEntry> CreateTypeEntry(const Cfg::Type* type);
// A new entry owning a copy of the raw entry; empty for null.
QvComRef<IQvMeasTypeEntry> CreateTypeEntry(const KpwDatatypeEntry* entry);
// As CreateTypeEntry, but reports why no complete entry could be made:
// 0x70A "Failed to allocate type entry." or the writer's failure.
ResultOr<QvComRef<IQvMeasTypeEntry>> CreateTypeEntryChecked(const Cfg::Type& type);

QvComRef<IQvMeasMethodEntry> CreateMethodEntry(const Cfg::MethodInfo& method);
QvComRef<IQvMeasMethodEntry> CreateMethodEntry(const Cfg::MethodInfo* method);

// --- queries -----------------------------------------------------------------------------

// OBJECT for null.
TypeId GetTypeId(IQvMeasTypeEntry* entry) noexcept;
// The return type's TypeId; OBJECT for null.
TypeId GetTypeId(IQvMeasMethodEntry* entry) noexcept;
// 0 for null, 1 for a type that is no array.
std::uint32_t GetElementCount(IQvMeasTypeEntry* entry) noexcept;

// Three-way name order: null first, then empty names, then the names byte by
// byte (unsigned), the shorter first on a tie.
int CompareEntryNames(IQvMeasTypeEntry* a, IQvMeasTypeEntry* b) noexcept;
int CompareEntryNames(IQvMeasMethodEntry* a, IQvMeasMethodEntry* b) noexcept;
int CompareEntryNames(const KpwDatatypeEntry* a, const KpwDatatypeEntry* b) noexcept;
int CompareEntryNames(const KpwMethodEntry* a, const KpwMethodEntry* b) noexcept;

// Where the GUID of a data-type entry lies, or null when the entry has no
// GUID block (or is damaged).
const std::uint8_t* DatatypeEntryGuidSlot(const KpwDatatypeEntry* entry) noexcept;

}  // namespace QvMeasSrv
