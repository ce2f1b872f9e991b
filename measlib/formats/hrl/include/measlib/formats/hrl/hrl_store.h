// HrlStore: the store over one Hrl recording file.
//
// Read mode presents one sample-time group of a recording: level 0 is the
// raw image of the group's channels, every higher level an image with the
// two chronological extremes of each value. Write mode records a new
// recording: samples are assembled into blocks kept in a block spool, a sync
// publishes them for reading, and closing writes the recording file through
// a staging file that replaces the output path only when complete.
//
// Times at the interface are DC time; the file holds file time. The store
// takes no locks; its user serialises calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "measlib/features/data_area.h"
#include "measlib/formats/hrl/hrl_buffer.h"
#include "measlib/formats/hrl/tivvel_config.h"
#include "measlib/foundation/com_interfaces.h"
#include "measlib/stores/store_impl.h"

namespace QvMeasSrv {

class FeatureProvider;
class HrlWriteState;

struct HrlWriterOptions {
    std::string path;
    std::vector<Cfg::Symbol> symbols;
    std::int64_t sampleTime = 0;  // ns
    std::uint32_t levelCount = 2;
    std::uint64_t spoolExtentSize = 0x10000;
    std::uint64_t memoryBudget = 0x1000000;
    std::uint32_t bufferKind = 0;
    std::uint64_t mappingSize = 0x4000000;
};

class HrlStore final : public Detail::StoreImpl {
  public:
    class ChannelStore;

    HrlStore();
    ~HrlStore() override;

    // Read mode: the first sample-time group of a recording file.
    Result OpenRecording(const std::string& path, std::uint32_t bufferKind = 0,
                         std::uint64_t bufferSize = HrlBuffer::kDefaultMapSize, FeatureProvider* provider = nullptr,
                         IQvComObjectServer* server = nullptr);
    // Read mode: one group of a loaded configuration.
    Result OpenReader(std::shared_ptr<TivvelConfig::Options> options, std::uint32_t bufferKind = 0,
                      std::uint64_t bufferSize = HrlBuffer::kDefaultMapSize, FeatureProvider* provider = nullptr,
                      IQvComObjectServer* server = nullptr);
    // Write mode: an empty store becomes the writer of a new recording.
    Result OpenWriter(const HrlWriterOptions& options, FeatureProvider* provider = nullptr,
                      IQvComObjectServer* server = nullptr);

    // Copies what the area's copy information selects of the level's image
    // at the time (DC) into the area.
    Result ReadCopy(DataArea* area, std::uint32_t level, std::int64_t time, std::uint32_t& copied);
    Result ReadImageAt(std::uint32_t level, std::int64_t time, void* buffer, std::uint32_t size);
    // Read mode, level 0: up to `count` images of `size` bytes at time, time
    // + step, ... (DC) into buffer, read channel by channel. `done` is the
    // number of leading images read whole; a run the store cannot read this
    // way, and the image that failed, are left to ReadImageAt.
    Result ReadImageRun(std::int64_t time, std::int64_t step, std::uint32_t count, std::uint8_t* buffer,
                        std::uint32_t size, std::uint32_t& done);
    // Write mode: finishes the recording file (also done by Close).
    Result FinishRecording();

    bool IsWriteMode() const noexcept { return writeState_ != nullptr; }
    const std::vector<std::shared_ptr<ChannelStore>>& Channels() const noexcept { return channels_; }
    HrlWriteState* WriteState() noexcept { return writeState_.get(); }

    // ---- IStore ----
    std::uint64_t StepSize(std::uint32_t level) override;
    Result OpenLevel(std::uint32_t level) override;
    Result Close() override;
    Result CloseLevel(std::uint32_t level) override;
    Result Sync() override;
    Result SyncLevel(std::uint32_t level) override;
    bool IsReadable() override;
    bool IsWritable() override;
    bool HasLevelData(std::uint32_t level) override;
    bool IsLevelReaderOpen(std::uint32_t level) override;
    std::uint32_t SampleCount(std::uint32_t level) override;
    std::int64_t GetLastTime(std::uint32_t level) override;
    std::int64_t GetFirstTime(std::uint32_t level) override;
    Result AddSample(std::uint32_t level, const IDataSample& sample) override;
    Result AddSamples(std::uint32_t level, IDataReader& reader) override;
    Result ReadSamples(std::uint32_t level, std::int64_t from, std::int64_t to, std::int32_t step, IDataSink& sink,
                       std::uint32_t widen) override;
    Result ReadSamplesAt(std::uint32_t level, std::int64_t start, std::int32_t count, std::int32_t step,
                         IDataSink& sink, std::uint32_t widen) override;

  private:
    Result SetUpLevels(std::uint32_t levels, std::uint64_t step, std::uint64_t factor,
                       const std::vector<FeatureSymbol>& symbols, const std::vector<TypeEntryPtr>& types,
                       FeatureProvider* provider, IQvComObjectServer* server, const char* noServer);
    ResultOr<std::shared_ptr<ChannelStore>> AddChannel(const Cfg::Symbol& symbol, const Hrl::ChannelEntry& entry);
    std::int64_t ReadFirstFileTime(std::uint32_t level);
    std::int64_t ReadLastFileTime(std::uint32_t level);
    std::int64_t ComputeFirstFileTime(std::uint32_t level);
    std::int64_t ComputeLastFileTime(std::uint32_t level);
    Result ReadLevel0Copy(DataArea& area, std::int64_t fileTime, std::uint32_t& copied);
    Result ReadAggregateCopy(DataArea& area, std::uint32_t level, std::int64_t fileTime, std::uint32_t& copied);
    Result ReadModeSamples(std::uint32_t level, std::int64_t from, std::int64_t to, std::int32_t step, IDataSink& sink,
                           std::uint32_t widen);

    std::unique_ptr<HrlWriteState> writeState_;
    std::shared_ptr<TivvelConfig::Options> options_;
    std::shared_ptr<HrlBuffer> buffer_;
    std::uint32_t bufferKind_ = 0;
    std::uint64_t bufferSize_ = HrlBuffer::kDefaultMapSize;
    std::vector<std::shared_ptr<ChannelStore>> channels_;
    // Read mode: each level's first and last file time, fixed once the
    // store is open.
    std::vector<std::int64_t> firstFileTimes_;
    std::vector<std::int64_t> lastFileTimes_;
    std::int64_t levelStep0_ = 0;  // ns
    std::uint64_t levelFactor_ = 0;
};

}  // namespace QvMeasSrv
