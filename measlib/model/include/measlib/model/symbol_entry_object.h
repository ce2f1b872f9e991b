// SymbolEntryImpl: the counted component object of one raw symbol entry,
// either a private copy or a borrowed pointer into somebody else's upload,
// whose type is resolved on demand and kept.
//
// Objects are born with count 0; the factories take the first reference.
// Allocation failures never fail construction: the object then borrows the
// shared empty entry (entry length 30, empty texts, size 0, index group and
// offset 0). The type cache is filled once and may be asked from any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "measlib/foundation/result.h"
#include "measlib/model/com_ref.h"
#include "measlib/model/config_records.h"
#include "measlib/model/symbol_entry.h"

namespace QvMeasSrv {

class SymbolEntryImpl final : public IQvMeasSymbolEntry {
  public:
    // Borrows the shared empty entry.
    SymbolEntryImpl() noexcept;
    // Owns the entry written from the symbol; a failure to write it is
    // logged (the object then holds an entry of empty texts).
    explicit SymbolEntryImpl(const Cfg::Symbol& symbol);
    // copy set: owns a copy of the entry's entry-length bytes; clear: borrows
    // the caller's entry, which must outlive the object; null: owns an empty
    // 30-byte entry.
    SymbolEntryImpl(const KpwSymbolEntry* entry, bool copy);
    SymbolEntryImpl(const SymbolEntryImpl&) = delete;
    SymbolEntryImpl& operator=(const SymbolEntryImpl&) = delete;

    // Replace what the object holds; their results are those of the writer
    // (allocation failures fall back to the shared empty entry with success).
    Result InitFromSymbol(const Cfg::Symbol& symbol);
    Result InitFromEntry(const KpwSymbolEntry* entry, bool copy);

    std::uint32_t QvAddRef() override;
    // IQvUnknown and IQvMeasSymbolEntry; a null out pointer gives 0x9811070B,
    // any other id 0x9811071A (the out pointer cleared).
    std::int32_t QvQueryInterface(const InterfaceId& iid, void** out) override;
    std::uint32_t QvRelease() override;
    const KpwSymbolEntry* GetEntry() override { return entry_; }
    const void* GetEntryData() override { return entry_; }
    IQvMeasTypeEntry* GetType(IQvMeasTypeResolver* resolver) override;

    bool IsBorrowed() const noexcept { return borrowed_; }

  private:
    ~SymbolEntryImpl() override;
    void FreeOwned() noexcept;
    void BorrowEmpty() noexcept;

    bool borrowed_ = true;
    const KpwSymbolEntry* entry_;
    std::atomic<std::uint32_t> count_{0};
    std::atomic<IQvMeasTypeEntry*> type_{nullptr};
};

// The process-wide read-only empty symbol entry.
const KpwSymbolEntry* SharedEmptySymbolEntry() noexcept;

// New objects holding one reference; null for a null argument or when no
// object can be allocated. Raw entries are always copied.
QvComRef<IQvMeasSymbolEntry> CreateSymbolEntry(const Cfg::Symbol& symbol);
QvComRef<IQvMeasSymbolEntry> CreateSymbolEntry(const Cfg::Symbol* symbol);
QvComRef<IQvMeasSymbolEntry> CreateSymbolEntry(const KpwSymbolEntry* entry);

}  // namespace QvMeasSrv
