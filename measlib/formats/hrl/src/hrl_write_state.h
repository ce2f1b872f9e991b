// The write-mode state of a recording store: the layout derived at open, the
// working and published blocks of every (channel, level) stream, the block
// spool, and the temporary spool and staging files of the recording.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "measlib/formats/hrl/block_spool.h"
#include "measlib/formats/hrl/hrl_buffer.h"
#include "measlib/formats/hrl/hrl_store.h"
#include "measlib/stream/dataset.h"

namespace QvMeasSrv {

struct HrlLevelBuffers {
    std::vector<std::uint8_t> working;
    std::vector<std::uint8_t> published;
    std::vector<std::uint8_t> cache;
    std::int64_t cachedIndex = -1;
};

class HrlWriteState {
  public:
    struct Channel {
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
        TypeId element = TypeId::None;
        std::uint32_t elementSize = 0;
    };

    HrlWriteState() = default;
    ~HrlWriteState();
    HrlWriteState(const HrlWriteState&) = delete;
    HrlWriteState& operator=(const HrlWriteState&) = delete;

    bool Ready() const noexcept { return open && spool && spool->IsInitialized(); }
    // ns; 0 when it leaves the signed 64-bit range.
    std::int64_t Step(std::uint32_t level) const noexcept;
    std::uint64_t StreamIndex(std::size_t channel, std::uint32_t level) const noexcept {
        return channel * levelCount + level;
    }
    std::int64_t Stride(std::size_t channel, std::uint32_t level) const noexcept {
        const std::int64_t size = channels[channel].size;
        return level == 0 ? samplesPerBlock * (size + 4) + 12 : 2 * size + 8;
    }

    Result AddSample(std::uint32_t level, const IDataSample& sample);
    // `sync` false: the spool's bytes go to the file but are not synced (the
    // finishing writer, which removes the spool once the recording is on
    // the device, needs them readable, not durable).
    Result Publish(std::uint32_t level, bool sync = true);
    Result LoadPublishedSample(std::uint32_t level, std::int64_t time);
    Result ReadSamples(std::uint32_t level, std::int64_t from, std::int64_t to, std::int32_t step, IDataSink& sink,
                       std::uint32_t widen);
    Result ReadSamplesAt(std::uint32_t level, std::int64_t start, std::int32_t count, std::int32_t step,
                         IDataSink& sink, std::uint32_t widen);
    Result Finish();
    Result ReleaseSpool();

    HrlWriterOptions options;
    std::vector<FeatureSymbol> featureSymbols;
    std::vector<Channel> channels;
    HrlBuffer spoolFile;
    std::unique_ptr<BlockSpool> spool;
    std::vector<HrlLevelBuffers> buffers;
    std::vector<std::uint32_t> working;
    std::vector<std::uint32_t> published;
    std::vector<std::uint8_t> addImage;
    std::vector<std::uint8_t> queryImage;
    std::string spoolPath;
    std::string stagingPath;
    std::string document;
    std::int64_t firstTime = -1;
    std::int64_t sampleTime = 0;
    std::int64_t ticks = 0;
    std::int64_t samplesPerBlock = 0;
    std::uint32_t imageSize = 0;
    std::uint32_t levelCount = 0;
    bool open = false;
    bool finished = false;

  private:
    // Writes sample t into entry p of the working blocks of the level.
    void FillEntries(std::uint32_t level, std::int64_t t, std::int64_t p);
    // A sample that completes blocks: they go to the spool, all or none.
    Result AddCompletingSample(std::uint32_t level, std::int64_t t, std::int64_t p);
    // Folds `count` values (value k at values + k x stride) into a new pair.
    Result FoldValues(const Channel& c, const std::uint8_t* values, std::size_t stride, std::size_t count);
    Result CompleteAggregateLevels();
    Result WriteRecording(HrlBuffer& staging);
    Result FoldInto(const Channel& channel, bool& initialised, const std::uint8_t* value);
};

}  // namespace QvMeasSrv
