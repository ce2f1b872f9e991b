// The store interface: one or more levels of samples behind one interface.
//
// Level 0 holds the raw samples; level n the aggregates computed over windows
// of level n - 1, with the step of level 0 times the level factor to the
// power n. Every time crossing this interface is DC time (ns since
// 2000-01-01 UTC). A store promises no thread safety of its own: its views
// lock the store's own lock, which for every store of the library locks
// nothing; wrap a store shared between threads in a SynchronizedStore.
//
// Calling order: construct, set up (the concrete store's own open or
// create), Open, add and read, Sync as often as wanted, Close, destroy.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "measlib/foundation/lockable.h"
#include "measlib/foundation/result.h"
#include "measlib/model/com_ref.h"
#include "measlib/model/config_records.h"
#include "measlib/model/dataset_enums.h"
#include "measlib/model/kpw_entries.h"
#include "measlib/model/query_symbols.h"
#include "measlib/model/symbol_entry.h"
#include "measlib/model/symbol_upload.h"
#include "measlib/stores/level_metadata.h"
#include "measlib/stream/dataset.h"

namespace QvMeasSrv {

// One requested symbol of a store: a plain data symbol (feature object id 0,
// one input) or a feature computed over its input symbols.
using FeatureSymbol = Cfg::QuerySymbol;

// The basic figures of one level.
struct LevelInfo {
    std::uint64_t step = 0;
    std::uint64_t scale = 0;
    std::int64_t lastTime = 0;
    std::int64_t firstTime = 0;

    bool operator==(const LevelInfo&) const = default;
};

// A read-only view of a member of a store, holding the lock it was made
// with: the lock is taken when the view is made and released once when an
// owning view is released or destroyed. Views move, never copy. The pointer
// points at the member itself, so it stays valid as long as the store lives.
template <class T>
class LockedView {
  public:
    LockedView() noexcept = default;
    // Locks `lock` (when not null) and owns it.
    LockedView(const T* value, ILockable* lock) : value_(value), lock_(lock), owns_(lock != nullptr) {
        if (lock_ != nullptr)
            lock_->Lock();
    }
    LockedView(LockedView&& other) noexcept
        : value_(std::exchange(other.value_, nullptr)),
          lock_(std::exchange(other.lock_, nullptr)),
          owns_(std::exchange(other.owns_, false)) {}
    LockedView& operator=(LockedView&& other) noexcept {
        if (this != &other) {
            Release();
            value_ = std::exchange(other.value_, nullptr);
            lock_ = std::exchange(other.lock_, nullptr);
            owns_ = std::exchange(other.owns_, false);
        }
        return *this;
    }
    LockedView(const LockedView&) = delete;
    LockedView& operator=(const LockedView&) = delete;
    ~LockedView() { Release(); }

    // Unlocks when owning; the pointer stays.
    void Release() noexcept {
        if (owns_) {
            owns_ = false;
            lock_->Unlock();
        }
    }

    const T* Get() const noexcept { return value_; }
    const T* operator->() const noexcept { return value_; }
    const T& operator*() const noexcept { return *value_; }
    bool OwnsLock() const noexcept { return owns_; }
    ILockable* Lock() const noexcept { return lock_; }

  private:
    const T* value_ = nullptr;
    ILockable* lock_ = nullptr;
    bool owns_ = false;
};

using PropertiesView = LockedView<Cfg::PropertyList>;
using LevelTableView = LockedView<std::vector<LevelInfo>>;
using UploadView = LockedView<QvKpw::SymbolAndTypeUpload>;
using FeatureSymbolsView = LockedView<std::vector<FeatureSymbol>>;
using SymbolsView = LockedView<std::vector<Cfg::Symbol>>;
using OffsetsView = LockedView<std::vector<std::uint32_t>>;
using LevelWindowsView = LockedView<std::vector<LevelWindow>>;
using BlockRangesView = LockedView<LevelBlockRanges>;

class IStore {
  public:
    virtual ~IStore() = default;

    virtual std::uint32_t LevelCount() = 0;
    // Byte size of one sample image of the level; 0 out of range.
    virtual std::uint32_t DataSize(std::uint32_t level) = 0;
    virtual std::uint64_t StepSize(std::uint32_t level) = 0;
    virtual std::uint64_t LevelScale(std::uint32_t level) = 0;
    virtual std::string GetName() = 0;
    virtual std::string GetVersion() = 0;
    virtual ResultOr<bool> HasProperty(const char* name) = 0;
    virtual ResultOr<std::string> GetProperty(const char* name) = 0;
    virtual Result RemoveProperty(const char* name) = 0;
    virtual Result SetProperty(const char* name, const char* value) = 0;
    virtual PropertiesView GetProperties() = 0;
    virtual LevelTableView GetLevelTable() = 0;
    // Kind 0: the data upload (level 0); any other kind: the upload of the
    // levels from 1 up.
    virtual UploadView GetSymbolUpload(std::uint32_t kind) = 0;
    virtual ResultOr<const KpwDatatypeEntry*> FindDataType(std::uint32_t kind, const char* name,
                                                           std::uint32_t length) = 0;
    virtual ResultOr<QvComRef<IQvMeasSymbolEntry>> GetSymbolInfo(std::uint32_t kind, const char* name,
                                                                 std::uint32_t length) = 0;
    virtual Result Open() = 0;
    virtual Result OpenLevel(std::uint32_t level) = 0;
    virtual Result Close() = 0;
    virtual Result CloseLevel(std::uint32_t level) = 0;
    virtual Result Sync() = 0;
    virtual Result SyncLevel(std::uint32_t level) = 0;
    virtual bool HasData() = 0;
    virtual bool IsReaderOpen() = 0;
    virtual bool IsReadable() = 0;
    virtual bool IsWritable() = 0;
    virtual bool IsEventBased() = 0;
    virtual QvMeasSrv::IndexMode IndexMode() = 0;
    virtual bool HasLevelData(std::uint32_t level) = 0;
    virtual bool IsLevelReaderOpen(std::uint32_t level) = 0;
    virtual std::uint32_t TotalSampleCount() = 0;
    virtual std::uint32_t SampleCount(std::uint32_t level) = 0;
    virtual std::int64_t GetLastTime(std::uint32_t level) = 0;
    virtual std::int64_t GetFirstTime(std::uint32_t level) = 0;
    virtual std::int64_t GetCoveredStart(std::uint32_t level) = 0;
    virtual std::int64_t GetCoveredStop(std::uint32_t level) = 0;
    virtual Result WidenCoveredRange(std::int64_t time) = 0;
    virtual Result AddSample(std::uint32_t level, const IDataSample& sample) = 0;
    virtual Result AddSamples(std::uint32_t level, IDataReader& reader) = 0;
    // The samples with from <= time <= to, every step-th (a negative step
    // walks backwards); with includePreceding the sample just before from
    // comes first and the one just after to last.
    virtual Result ReadSamples(std::uint32_t level, std::int64_t from, std::int64_t to, std::int32_t step,
                               IDataSink& sink, std::uint32_t includePreceding) = 0;
    // count samples from the start time on, every step-th.
    virtual Result ReadSamplesAt(std::uint32_t level, std::int64_t start, std::int32_t count, std::int32_t step,
                                 IDataSink& sink, std::uint32_t flag) = 0;
    virtual ResultOr<std::uint32_t> FindSymbolBuffer(std::uint32_t level, const char* name, std::uint32_t length) = 0;
    virtual std::uint32_t BufferCount(std::uint32_t level) = 0;
    virtual FeatureSymbolsView GetFeatureSymbols() = 0;
    virtual SymbolsView GetBufferSymbols(std::uint32_t level, std::uint32_t bufferIndex) = 0;
    virtual OffsetsView GetSymbolOffsets(std::uint32_t kind) = 0;
    virtual LevelWindowsView GetLevelWindows() = 0;
    virtual BlockRangesView GetBlockRanges() = 0;
    virtual void SetLevelWindows(const std::vector<LevelWindow>& windows) = 0;
    virtual void SetBlockRanges(const LevelBlockRanges& ranges) = 0;
};

}  // namespace QvMeasSrv
