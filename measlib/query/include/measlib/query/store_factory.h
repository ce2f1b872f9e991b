// The one place where the query engine turns a path into a store: opening
// recorded data for reading, creating stores for writing, building a memory
// store from a reader, and the DatasetStore handle that carries an opened
// store with the data symbols of its level 0 and its clock settings.
//
// StoreIterator reads one level of a store forward in time, fetching it in
// batches through the store's count-limited read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measlib/query/dataset_symbols.h"
#include "measlib/stores/store.h"
#include "measlib/stream/dataset_samples.h"

namespace QvMeasSrv {

enum class DatasetFormat : std::uint32_t { Analytics = 0, Tdms = 1, Csv = 2, Comtrade = 3, Diadem = 4, Mat = 5 };

// Clock settings kept as the store properties "ClockOffset" (decimal) and
// "ClockTimezone". They are stored and reported, never applied to times.
struct DatasetClock {
    std::int64_t offset = 0;
    std::string timeZone;
};

class StoreIterator;

class DatasetStore {
  public:
    DatasetStore() = default;
    DatasetStore(DatasetStore&&) noexcept = default;
    DatasetStore& operator=(DatasetStore&&) noexcept = default;
    DatasetStore(const DatasetStore&) = delete;
    DatasetStore& operator=(const DatasetStore&) = delete;

    // Wraps a shared store and reloads symbols and clock.
    static ResultOr<DatasetStore> FromStore(std::shared_ptr<IStore> store);

    Result Reload();
    Result SetClock(const DatasetClock& clock);
    const DatasetClock& GetClock() const noexcept { return clock_; }
    // The property's value; nothing when the store has no such property.
    ResultOr<std::optional<std::string>> GetProperty(const std::string& name);
    Result SetProperty(const std::string& name, const std::string& value);

    // An iterator over the level (batches of 1000); none without a store.
    std::unique_ptr<StoreIterator> CreateIterator(std::uint32_t level) const;
    // Writes every level-0 sample into a new store of the format at the path.
    Result ExportTo(const std::string& path, DatasetFormat format);

    std::string GetName() const;
    std::uint32_t LevelCount() const;
    std::uint64_t StepSize(std::uint32_t level) const;
    std::uint32_t SampleCount(std::uint32_t level) const;
    std::uint32_t TotalSampleCount() const;
    std::int64_t GetFirstTime(std::uint32_t level) const;
    std::int64_t GetLastTime(std::uint32_t level) const;
    std::uint32_t IndexMode() const;
    std::uint32_t SourceCount(std::uint32_t level) const;
    bool IsReaderOpen() const;
    const DatasetLayout& Symbols() const noexcept { return symbols_; }
    const std::shared_ptr<IStore>& Store() const noexcept { return store_; }

  private:
    std::shared_ptr<IStore> store_;
    DatasetLayout symbols_;
    DatasetClock clock_;
};

ResultOr<DatasetStore> OpenDatasetStore(const std::string& path);
ResultOr<DatasetStore> CreateDatasetStore(const std::string& path, DatasetFormat format, const DatasetLayout& symbols,
                                          bool eventBased, std::int64_t step);
std::unique_ptr<StoreIterator> MakeStoreIterator(const DatasetStore& store);
Result WriteReaderToStore(IDataReader& reader, const std::string& path, DatasetFormat format,
                          const DatasetLayout& symbols, bool eventBased, std::int64_t step);
ResultOr<std::shared_ptr<IStore>> CreateMemoryStoreFromReader(IDataReader& reader, const DatasetLayout& symbols,
                                                              bool eventBased, std::int64_t step);
// How many more samples the reader delivers (it is left at its end).
ResultOr<std::uint32_t> CountRemainingSamples(IDataReader& reader);
// Copies of at most count further samples of the reader.
ResultOr<std::vector<std::unique_ptr<BufSample>>> ReadSampleBatch(IDataReader& reader, std::uint32_t count);

struct StoreIteratorOptions {
    std::uint32_t BatchSize = 1000;
    std::uint32_t Level = 0;
};

class StoreIterator final : public IDataImageReader {
  public:
    StoreIterator(std::shared_ptr<IStore> store, const StoreIteratorOptions& options);
    ~StoreIterator() override;

    std::uint32_t SourceCount() override;
    Result Reset() override;
    ResultOr<bool> Next() override;
    // Copies at most the destination size; no bounds failures.
    Result Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                std::uint32_t bufferIndex) override;
    // Every area reads the one buffer of the call.
    Result ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                        std::uint32_t bufferIndex) override;
    std::int64_t CurrentTimestamp() override;
    std::uint32_t CurrentSize(std::uint32_t bufferIndex) override;
    const std::uint8_t* CurrentData(std::uint32_t bufferIndex) override;

  private:
    Result Fetch();
    void ClearBatch();
    const BufSample* CurrentSample() const;
    void TakeLevelFigures();

    std::shared_ptr<IStore> store_;
    StoreIteratorOptions options_;
    std::vector<std::unique_ptr<BufSample>> batch_;
    std::uint32_t position_ = 0;
    std::int64_t nextStart_ = kNoTimestamp;
    // Samples at nextStart_ that earlier batches delivered (samples of one
    // time across a batch border): the next batch passes over them.
    std::uint32_t deliveredAtStart_ = 0;
    std::uint32_t remaining_ = 0;
    bool finished_ = false;
};

}  // namespace QvMeasSrv
