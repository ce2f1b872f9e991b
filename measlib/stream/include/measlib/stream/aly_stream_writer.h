// Writer of one analytics stream into a stream buffer its owner provides.
//
// The owner sizes the buffer with AlyStreamSettings::MaxBufferSize, attaches
// the writer with a settings record, appends samples (AddSample, or the sink
// writes WriteSample / WriteImageSample) until IsFull, calls FinishBuffer,
// hands the bytes of GetStreamSpan on and calls Reset for the next buffer.
// Samples are written plain, delta-RLE coded against the previous sample,
// gathered into LZ4- or deflate-compressed sample blocks, or, with codec
// encoder sets, as codec batches. The writer holds no lock and never throws;
// a failed append leaves the stream as it was.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "measlib/stream/aly_stream_settings.h"
#include "measlib/stream/block_compression.h"
#include "measlib/stream/dataset.h"

namespace QvMeasSrv {

class AlyStreamWriter final : public IDataImageWriter {
  public:
    AlyStreamWriter();
    ~AlyStreamWriter() override;
    AlyStreamWriter(const AlyStreamWriter&) = delete;
    AlyStreamWriter& operator=(const AlyStreamWriter&) = delete;

    // ---- the writer interface -------------------------------------------
    ResultOr<bool> Write(const IDataSample& sample) override { return WriteSample(sample); }
    ResultOr<bool> Write(const IDataImageSample& sample) override { return WriteImageSample(sample); }
    std::int32_t FormatCode() const override { return 1; }
    std::int32_t FormatFlag() const override { return 1; }
    // Starts the buffer afresh in the same memory; with `restart` the buffer
    // sequence starts again at 0.
    Result Reset(bool restart) override;
    Result Restart(std::uint32_t position) override { return TruncateSamples(position); }
    std::uint32_t SampleCount() const override { return sampleCount_; }
    std::int64_t FirstTimestamp() const override { return GetFirstTimestamp(); }
    std::int64_t LastTimestamp() const override { return GetLastTimestamp(); }
    bool IsFull() const override { return sampleCount_ == settings_.samplesPerBuffer; }
    std::uint32_t DataSize() const override { return GetStreamSize(); }
    Result Attach(void* memory, std::uint32_t size, bool restart) override;

    // Success with false (sample not taken) when the buffer is full.
    ResultOr<bool> WriteSample(const IDataSample& sample);
    // The codec path for image samples; without encoders WriteSample.
    ResultOr<bool> WriteImageSample(const IDataImageSample& sample);

    // ---- attaching ---------------------------------------------------------
    Result Attach(void* memory, std::uint32_t size, const AlyStreamSettings& settings, bool restart);
    Result AttachMemory(void* data, std::uint32_t dataSize, void* head, std::uint32_t headSize,
                        const AlyStreamSettings& settings, bool restart);
    Result AttachBuffer(IQvMeasBuffer* buffer, std::uint32_t offset, const AlyStreamSettings& settings, bool restart);
    Result AttachBuffer(IQvMeasBuffer* buffer, std::uint32_t offset, bool restart);
    Result AttachBuffers(IQvMeasBuffer* data, std::uint32_t dataOffset, IQvMeasBuffer* head, std::uint32_t headOffset,
                         const AlyStreamSettings& settings, bool restart);

    // ---- appending -----------------------------------------------------------
    Result AddSample(const IDataSample& sample);
    // AddSample's plain way for one sample image of exactly the data size
    // with its time stamp: appended where the stream has the plain layout
    // (no codec, no block or delta compression, no dynamic symbols) and the
    // buffer holds it and the next one without growing; false, with nothing
    // changed, where AddSample must take the sample.
    bool AppendPlainImage(const void* image, std::uint32_t size, std::int64_t timestamp) noexcept;
    // Keeps the first `count` samples; 0 starts the next buffer in the same
    // memory while the stream continues. Other counts are refused for
    // delta-RLE, codec and block streams.
    Result TruncateSamples(std::uint32_t count);
    Result SetStreamStart(std::int64_t time);
    Result SetStreamStop(std::int64_t time);
    // Writes a pending codec batch and a pending sample block.
    Result FinishBuffer();

    // ---- state -----------------------------------------------------------------
    std::uint32_t GetSampleCount() const noexcept { return sampleCount_; }
    bool IsEmpty() const noexcept { return sampleCount_ == 0; }
    std::uint32_t GetSampleCapacity() const noexcept { return settings_.samplesPerBuffer; }
    std::int64_t GetFirstTimestamp() const noexcept;
    std::int64_t GetLastTimestamp() const noexcept;
    std::int64_t GetCoveredStart() const noexcept {
        return firstTime_ != kAlyNoTime ? firstTime_ : GetFirstTimestamp();
    }
    std::int64_t GetCoveredStop() const noexcept { return lastTime_ != kAlyNoTime ? lastTime_ : GetLastTimestamp(); }
    const AlyStreamSettings& GetBufferSettings() const noexcept { return settings_; }
    bool IsDcTime() const noexcept { return settings_.dcTime; }
    std::uint8_t GetVersionMajor() const noexcept { return settings_.versionMajor; }
    std::uint8_t GetVersionMinor() const noexcept { return settings_.versionMinor; }
    std::int64_t GetCycleTime() const noexcept { return settings_.cycleTime; }
    std::int64_t GetCycleTimeNs() const noexcept { return settings_.CycleTimeNs(); }
    bool IsEventBased() const noexcept { return settings_.IsEventBased(); }
    std::uint32_t GetCompWidth() const noexcept { return settings_.CompWidth; }
    const GUID& GetLayout() const noexcept { return settings_.layout; }
    bool HasHeadExtension() const noexcept { return settings_.VersionAtLeast(1, 1); }
    std::uint32_t GetStreamSize() const noexcept { return static_cast<std::uint32_t>(writePos_); }
    std::uint64_t GetWrittenBytes() const noexcept { return writePos_; }
    std::pair<std::uint8_t*, std::uint64_t> GetStreamSpan() const noexcept;
    std::pair<std::uint8_t*, std::uint64_t> GetHeaderSpan() const noexcept;
    std::pair<std::uint8_t*, std::uint64_t> GetDataSpan() const noexcept;
    std::uint8_t* GetStreamData() const noexcept { return DataStart(); }

    bool IsBufferReady() const noexcept;
    bool HasEncoders() const noexcept { return !settings_.encoders.empty(); }
    bool IsBlockCompressed() const noexcept { return settings_.blockCompression; }
    bool IsDeltaCompressed() const noexcept { return settings_.CompWidth != 0; }
    bool HasUncompressedInterval() const noexcept {
        return settings_.VersionAtLeast(1, 2) && settings_.uncompressedInterval != 0;
    }
    std::uint32_t GetUncompressedInterval() const noexcept { return settings_.uncompressedInterval; }
    std::uint32_t GetDataSize() const noexcept { return settings_.dataSize; }
    std::uint32_t GetOffsetCount() const noexcept { return static_cast<std::uint32_t>(settings_.Offsets.size()); }
    std::uint32_t GetDataBufferSize() const noexcept;
    std::uint32_t GetSampleHeadSize() const noexcept { return settings_.SampleHeadSize(); }
    bool FitsNextSample() const noexcept;
    // Delta-RLE entries whose first control word is not 0.
    std::uint32_t GetCompressedSampleCount() const noexcept { return compressedCount_; }

  private:
    struct Snapshot;

    Result InitStreamBuffer(bool restart);
    Result AddSampleDirect(const IDataSample& sample, std::int64_t& timestamp);
    // Appends a sample of the plain layout (no codec, no block or delta
    // compression, no dynamic symbols) when it and the next one fit the
    // buffer; false, with nothing changed, for the general way.
    ResultOr<bool> AddSamplePlain(const IDataSample& sample);
    // The plain way's bookkeeping once the image of the sample is in place
    // at the buffer's write position: sample head, counts, time stamps.
    void PlacePlainSample(std::uint8_t* buffer, std::int64_t timestamp, std::uint64_t end) noexcept;
    Result AddSampleBlock(const IDataSample& sample, std::int64_t& timestamp);
    Result AddSampleCodec(const IDataSample& sample, std::int64_t& timestamp);
    Result ReadSampleBuffer(const IDataSample& sample, std::uint32_t byteCount, std::uint8_t* destination,
                            std::int64_t* timestamp, std::uint32_t index);
    Result WriteSampleData(std::uint32_t bufferCount, const IDataSample& sample, std::int64_t* timestamp,
                           std::uint64_t& end);
    void WriteSampleHead(std::int64_t timestamp, std::uint32_t size);
    Result CompressSample(std::uint64_t& end);
    Result UpdateTimestamps(std::int64_t timestamp);
    Result WriteCodecSample();
    // Writes one codec entry (head, chunks, blobs) into `out`; returns its
    // length through `length`.
    Result WriteCodecEntry(std::uint8_t* out, std::uint64_t capacity, std::uint64_t& length);
    Result FlushBlock();
    Result GrowDataBuffer(std::uint64_t extra);
    Snapshot Take() const;
    void Restore(const Snapshot& snapshot);

    std::uint8_t* DataStart() const noexcept;
    std::uint8_t* HeadStart() const noexcept;
    bool HasDataSizeField() const noexcept { return settings_.SampleHeadSize() % 8 == 4; }

    std::uint32_t dataOffset_ = 0;
    std::uint32_t headOffset_ = 0;
    AlyStreamSettings settings_;
    std::uint32_t continuation_ = 0;
    std::int64_t explicitStart_ = kAlyNoTime;
    std::int64_t explicitStop_ = kAlyNoTime;
    std::int64_t firstTime_ = kAlyNoTime;
    std::int64_t lastTime_ = kAlyNoTime;
    std::uint32_t sampleCount_ = 0;
    std::uint32_t compressedCount_ = 0;
    std::uint64_t writePos_ = 0;
    std::uint64_t nextHead_ = 0;
    std::uint64_t lastHead_ = 0;
    std::uint64_t headStampEnd_ = 0;
    std::vector<std::uint8_t> reference_;  // image of the last sample; the codec path's working copy
    std::vector<std::uint8_t> previous_;
    QvComPtr<IQvMeasBuffer> head_;
    QvComPtr<IQvMeasBuffer> data_;
    std::vector<DataArea> copyInfos_;
    std::vector<std::uint8_t> blockBuffer_;
    std::vector<std::uint8_t> blockOutput_;
    std::uint32_t blockSampleCount_ = 0;
    std::int64_t batchTime_ = 0;
    std::uint32_t batchRows_ = 0;
    std::vector<std::vector<std::uint8_t>> blobs_;
    Lz4BlockCompressor lz4_;
    DeflateBlockCompressor deflate_;
};

}  // namespace QvMeasSrv
