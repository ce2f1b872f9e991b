// A store wrapper that makes any store safe to share between threads: every
// operation runs under one recursive mutex, and every view it hands out holds
// that mutex until the view is released. A thread that holds a view may go on
// calling the wrapper and take further views. Operations that reach the
// wrapped store directly are not serialised.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "measlib/foundation/lockable.h"
#include "measlib/stores/store.h"

namespace QvMeasSrv {

namespace Detail {

// A recursive lock over a plain lock: the owning thread may lock again; the
// lock is released when the owner has unlocked as often as it locked.
template <class Inner>
class RecursiveMutex final : public ILockable {
  public:
    RecursiveMutex() = default;
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    void Lock() override {
        const std::thread::id self = std::this_thread::get_id();
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++depth_;
            return;
        }
        inner_.Lock();
        owner_.store(self, std::memory_order_relaxed);
        depth_ = 1;
    }
    // Only the owning thread calls it.
    void Unlock() override {
        if (--depth_ == 0) {
            owner_.store(std::thread::id(), std::memory_order_relaxed);
            inner_.Unlock();
        }
    }
    bool TryLock() override {
        const std::thread::id self = std::this_thread::get_id();
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++depth_;
            return true;
        }
        if (!inner_.TryLock())
            return false;
        owner_.store(self, std::memory_order_relaxed);
        depth_ = 1;
        return true;
    }

    // For tests and diagnostics.
    std::uint64_t Depth() const noexcept { return depth_; }

  private:
    Inner inner_;
    std::atomic<std::thread::id> owner_{};
    std::uint64_t depth_ = 0;
};

}  // namespace Detail

class SynchronizedStore final : public IStore {
  public:
    // Takes a share of the store; the store lives at least as long as the
    // wrapper.
    explicit SynchronizedStore(std::shared_ptr<IStore> store);
    ~SynchronizedStore() override;
    SynchronizedStore(const SynchronizedStore&) = delete;
    SynchronizedStore& operator=(const SynchronizedStore&) = delete;

    std::uint32_t LevelCount() override;
    std::uint32_t DataSize(std::uint32_t level) override;
    std::uint64_t StepSize(std::uint32_t level) override;
    std::uint64_t LevelScale(std::uint32_t level) override;
    std::string GetName() override;
    std::string GetVersion() override;
    ResultOr<bool> HasProperty(const char* name) override;
    ResultOr<std::string> GetProperty(const char* name) override;
    Result RemoveProperty(const char* name) override;
    Result SetProperty(const char* name, const char* value) override;
    PropertiesView GetProperties() override;
    LevelTableView GetLevelTable() override;
    UploadView GetSymbolUpload(std::uint32_t kind) override;
    ResultOr<const KpwDatatypeEntry*> FindDataType(std::uint32_t kind, const char* name, std::uint32_t length) override;
    ResultOr<QvComRef<IQvMeasSymbolEntry>> GetSymbolInfo(std::uint32_t kind, const char* name,
                                                         std::uint32_t length) override;
    Result Open() override;
    Result OpenLevel(std::uint32_t level) override;
    Result Close() override;
    Result CloseLevel(std::uint32_t level) override;
    Result Sync() override;
    Result SyncLevel(std::uint32_t level) override;
    bool HasData() override;
    bool IsReaderOpen() override;
    bool IsReadable() override;
    bool IsWritable() override;
    bool IsEventBased() override;
    QvMeasSrv::IndexMode IndexMode() override;
    bool HasLevelData(std::uint32_t level) override;
    bool IsLevelReaderOpen(std::uint32_t level) override;
    std::uint32_t TotalSampleCount() override;
    std::uint32_t SampleCount(std::uint32_t level) override;
    std::int64_t GetLastTime(std::uint32_t level) override;
    std::int64_t GetFirstTime(std::uint32_t level) override;
    std::int64_t GetCoveredStart(std::uint32_t level) override;
    std::int64_t GetCoveredStop(std::uint32_t level) override;
    Result WidenCoveredRange(std::int64_t time) override;
    Result AddSample(std::uint32_t level, const IDataSample& sample) override;
    Result AddSamples(std::uint32_t level, IDataReader& reader) override;
    Result ReadSamples(std::uint32_t level, std::int64_t from, std::int64_t to, std::int32_t step, IDataSink& sink,
                       std::uint32_t includePreceding) override;
    Result ReadSamplesAt(std::uint32_t level, std::int64_t start, std::int32_t count, std::int32_t step,
                         IDataSink& sink, std::uint32_t flag) override;
    ResultOr<std::uint32_t> FindSymbolBuffer(std::uint32_t level, const char* name, std::uint32_t length) override;
    std::uint32_t BufferCount(std::uint32_t level) override;
    FeatureSymbolsView GetFeatureSymbols() override;
    SymbolsView GetBufferSymbols(std::uint32_t level, std::uint32_t bufferIndex) override;
    OffsetsView GetSymbolOffsets(std::uint32_t kind) override;
    LevelWindowsView GetLevelWindows() override;
    BlockRangesView GetBlockRanges() override;
    void SetLevelWindows(const std::vector<LevelWindow>& windows) override;
    void SetBlockRanges(const LevelBlockRanges& ranges) override;

    // The wrapper's lock (its views hold it).
    Detail::RecursiveMutex<Mutex>& Lockable() noexcept { return mutex_; }
    const std::shared_ptr<IStore>& Wrapped() const noexcept { return store_; }

  private:
    template <class T>
    LockedView<T> Rewrap(LockedView<T>&& inner);

    Detail::RecursiveMutex<Mutex> mutex_;
    std::shared_ptr<IStore> store_;
};

}  // namespace QvMeasSrv
