// Reads an analytics stream front to back and presents one whole sample
// image at a time: plain and delta-RLE samples, sample blocks (stored, LZ4,
// deflate), codec batches decoded through codec decoder sets, and samples
// of several buffers (dynamic-size values and blobs). Callers step with Next
// and take the current time stamp and buffers without copying.
//
// Streams are treated as hostile: every size, count and offset taken from a
// stream is checked against the stream and the image before it is used.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "measlib/stream/aly_stream_reader.h"
#include "measlib/stream/block_compression.h"
#include "measlib/stream/codec_sets.h"

namespace QvMeasSrv {

class AlyStreamImageReader final : public AlyBaseReader, public IDataImageReader {
  public:
    explicit AlyStreamImageReader(const AlyStreamOptions& options);

    std::uint32_t SourceCount() override { return static_cast<std::uint32_t>(buffers_.size()); }
    ResultOr<std::int64_t> Timestamp() override { return currentTimestamp_; }
    ResultOr<std::uint32_t> SampleSize(std::uint32_t bufferIndex) override;
    Result Reset() override;
    ResultOr<bool> Next() override;
    Result Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                std::uint32_t bufferIndex) override;
    Result ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                        std::uint32_t bufferIndex) override;

    Result Attach(std::streambuf* stream, std::uint32_t start, const AlyStreamOptions* options) override;
    Result ReadAt(std::int64_t timestamp, void* destination, std::uint32_t destinationSize,
                  std::uint32_t bufferIndex) override;
    ResultOr<bool> ForEachInRange(std::int64_t from, std::int64_t to, std::int32_t step, std::int32_t* phase,
                                  IDataSink& callback, bool widen) override;
    ResultOr<bool> ForEachFrom(std::int64_t from, std::uint32_t count, std::int32_t step, std::int32_t* phase,
                               IDataSink& callback, std::uint32_t* delivered) override;

    std::int64_t CurrentTimestamp() override { return currentTimestamp_; }
    std::uint32_t CurrentSize(std::uint32_t bufferIndex) override;
    const std::uint8_t* CurrentData(std::uint32_t bufferIndex) override;

    // Also gives back the memory of the batches, blocks and runs read (a
    // store keeps a reader per data file).
    void Detach() override;

    // The last time is the first plus the count's cycles, an estimate,
    // where the codec carries the times of a stream with a cycle: only the
    // decoded last batch tells it.
    bool LastTimeNeedsDecode() const noexcept {
        return !options_.decoders.empty() && options_.timeFromCodec != 0 && head_.lastTimestamp == kAlyNoTime &&
               !head_.IsEventBased() && !head_.HasSampleBlocks() && lastBatchSamples_ != 0;
    }
    // Decodes the last batch for the last sample's time, which the head
    // then keeps; the reader is reset (the decoder sets' values are the
    // last batch's). The estimate where no decode is needed or possible.
    ResultOr<std::int64_t> ReadLastTime();

  private:
    struct Blob {
        std::vector<std::uint8_t> bytes;
        std::uint64_t size = 0;
        std::uint64_t cursor = 0;
    };

    void ClearState() noexcept;
    // One sample; false at the end of the data (position and time stamp
    // rolled back), an error for contradicting input.
    ResultOr<bool> ReadSample();
    ResultOr<bool> ReadDirect();
    ResultOr<bool> ReadFromBlock();
    ResultOr<bool> ReadCodec();
    // Reads the next block into the decompressed body; false at the end.
    ResultOr<bool> ReadBlock();
    Result DeliverBatchSample(std::uint64_t index);
    // True when the samples of the decoded batch can be handed on as image
    // runs: one decoded buffer and nothing else in the sample, a current
    // sample in the batch.
    bool BatchRunsPossible() const noexcept;
    // Whether a read from `from` must start over rather than go on from the
    // current sample: the current is later, or at `from` where samples
    // before it may share that time (times of their own, or no cycle).
    bool StartsOverFor(std::int64_t from) const noexcept;
    // Takes the samples of the decoded batch from the current one on as the
    // loops of ForEachInRange and ForEachFrom take them one by one (samples
    // before `from` passed over, every step-th handed on, at most `limit`
    // handed on, ending before the first after `to`) and hands them to the
    // sink as image runs; `done` counts the samples handed on. The last
    // sample taken becomes the current one and the caller goes on with Next.
    // False when the sink stopped (the current sample is the one it stopped
    // at).
    ResultOr<bool> WalkBatch(std::int64_t from, std::int64_t to, std::uint64_t limit, std::int32_t step,
                             std::int64_t& k, std::uint64_t& done, IDataSink& sink);
    // Sample `index` of the decoded batch, at time `t`, becomes the current
    // one, as if read with Next from the current one.
    Result MoveInBatch(std::uint64_t index, std::int64_t t);
    // Whether the decoded times of the current batch's samples from `first`
    // on rise by the cycle from `t` (DC time), so that they follow from it.
    bool TimesRiseByTheCycle(const CodecDecoderSet& set, std::uint64_t first, std::int64_t t) const noexcept;
    // The decoded time of sample `index` of the current batch, in DC time:
    // the writer keeps each sample's time in the stream's own time base.
    std::int64_t DecodedTime(const CodecDecoderSet& set, std::uint64_t index) const noexcept {
        return head_.ToDcTime(set.SampleTime(index));
    }
    Result FillBufferTable();
    Result GrowImage(std::uint64_t size);
    // Takes `count` bytes of the current batch source (the stream, or the
    // decompressed block at the cursor): false when they are not there.
    bool TakeBatchBytes(std::uint64_t count, const std::uint8_t*& bytes);

    std::uint32_t currentIndex_ = 0;
    std::int64_t currentTimestamp_ = 0;
    bool firstSample_ = true;
    std::vector<std::uint8_t> image_;
    std::uint64_t imageSize_ = 0;

    std::vector<std::uint8_t> compressed_;
    std::vector<std::uint8_t> decompressed_;
    std::uint32_t blockSampleCount_ = 0;
    std::uint32_t blockNext_ = 0;
    std::uint64_t blockCursor_ = 0;
    std::uint32_t blockCompressedSize_ = 0;

    std::uint64_t batchCount_ = 0;
    std::uint64_t batchIndex_ = 0;
    std::vector<std::uint64_t> setImageSizes_;
    std::vector<Blob> blobs_;
    std::vector<std::uint8_t> scratch_;
    // The images, times and batch positions of a run being handed on.
    // Zeroed where no slot writes every byte of an image.
    std::unique_ptr<std::uint8_t[]> runImages_;
    std::uint64_t runImagesBytes_ = 0;
    std::vector<std::int64_t> runTimes_;
    std::vector<std::uint32_t> runIndices_;
    std::uint64_t runStride_ = 0;
    Lz4BlockCompressor lz4_;
    DeflateBlockCompressor deflate_;
};

}  // namespace QvMeasSrv
