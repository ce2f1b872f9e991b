// Readers of the analytics binary stream.
//
// AlyBaseReader attaches to a stream buffer at a start position, reads the
// stream head and answers every question about it (IAlyReader). The
// AlyStreamReader child indexes plain and delta-RLE streams into AlySample
// objects and reads them sequentially, by time stamp and by time range with
// a stride; streams with sample blocks or per-sample sizes (codec streams
// among them) are left to AlyStreamImageReader. Readers borrow the stream
// buffer and never own or close it; time stamps are DC time.
#pragma once

#include <cstdint>
#include <memory>
#include <streambuf>
#include <vector>

#include "measlib/stream/aly_sample.h"
#include "measlib/stream/aly_stream_head.h"
#include "measlib/stream/dataset.h"

namespace QvMeasSrv {

class IAlyReader : public IDataReader {
  public:
    virtual bool IsAttached() const = 0;
    virtual std::uint8_t GetVersionMajor() const = 0;
    virtual std::uint8_t GetVersionMinor() const = 0;
    virtual const GUID* GetLayout() const = 0;
    virtual bool HasUncompressedInterval() const = 0;
    virtual bool IsEventBased() const = 0;
    virtual bool IsCompressed() const = 0;
    virtual bool HasHeaderExtension() const = 0;
    virtual bool HasVersion12Head() const = 0;
    virtual bool HasCycleTimeNs() const = 0;
    virtual bool HasDcTime() const = 0;
    virtual bool HasDynamicBuffers() const = 0;
    virtual bool HasSampleDataSize() const = 0;
    virtual bool HasSampleBlocks() const = 0;
    virtual bool HasBlockCompression() const = 0;
    virtual std::uint32_t GetBlockCompressionMethod() const = 0;
    virtual bool HasDecoders() const = 0;
    virtual std::int64_t GetCycleTimeNs() const = 0;
    virtual std::int64_t GetCoveredStart() const = 0;
    virtual std::int64_t GetCoveredStop() const = 0;
    virtual std::int64_t GetFirstTimestamp() const = 0;
    virtual std::int64_t GetLastTimestamp() const = 0;
    virtual std::uint32_t GetSampleCount() const = 0;
    virtual std::uint16_t GetBufferSequence() const = 0;
    virtual std::uint64_t GetOffsetCount() const = 0;
    virtual Result Attach(std::streambuf* stream, std::uint32_t start, const AlyStreamOptions* options) = 0;
    virtual void Detach() = 0;
    // Reads the sample with that time stamp into the destination.
    virtual Result ReadAt(std::int64_t timestamp, void* destination, std::uint32_t destinationSize,
                          std::uint32_t bufferIndex) = 0;
    // Hands every step-th sample of [from, to] to the sink; the phase carries
    // the stride across consecutive streams. The sink's false ends the call
    // with success and false.
    virtual ResultOr<bool> ForEachInRange(std::int64_t from, std::int64_t to, std::int32_t step, std::int32_t* phase,
                                          IDataSink& callback, bool widen) = 0;
    // Hands up to `count` samples from a time on to the sink.
    virtual ResultOr<bool> ForEachFrom(std::int64_t from, std::uint32_t count, std::int32_t step, std::int32_t* phase,
                                       IDataSink& callback, std::uint32_t* delivered) = 0;
};

class AlyBaseReader : public IAlyReader {
  public:
    struct BufferEntry {
        std::uint32_t size = 0;
        std::uint32_t offset = 0;
    };

    explicit AlyBaseReader(const AlyStreamOptions& options) : options_(options) {}

    std::uint32_t SourceCount() override { return static_cast<std::uint32_t>(buffers_.empty() ? 1 : buffers_.size()); }
    ResultOr<std::int64_t> Timestamp() override { return std::int64_t{0}; }
    ResultOr<std::uint32_t> SampleSize(std::uint32_t) override { return std::uint32_t{0}; }

    bool IsAttached() const override { return attached_; }
    std::uint8_t GetVersionMajor() const override { return head_.header.versionMajor; }
    std::uint8_t GetVersionMinor() const override { return head_.header.versionMinor; }
    const GUID* GetLayout() const override { return &head_.header.layout; }
    bool HasUncompressedInterval() const override { return head_.HasUncompressedInterval(); }
    bool IsEventBased() const override { return head_.IsEventBased(); }
    bool IsCompressed() const override { return head_.IsCompressed(); }
    bool HasHeaderExtension() const override { return head_.HasHeaderExtension(); }
    bool HasVersion12Head() const override { return head_.VersionAtLeast(1, 2); }
    bool HasCycleTimeNs() const override { return HasVersion12Head(); }
    bool HasDcTime() const override { return head_.HasFlag(AlyFlag::DcTime); }
    bool HasDynamicBuffers() const override { return head_.VersionAtLeast(1, 3) && !options_.Offsets.empty(); }
    bool HasSampleDataSize() const override { return head_.HasSampleDataSize(); }
    bool HasSampleBlocks() const override { return head_.HasSampleBlocks(); }
    bool HasBlockCompression() const override {
        return HasSampleBlocks() && (head_.header.flags & AlyFlag::BlockMethodMask) != 0;
    }
    std::uint32_t GetBlockCompressionMethod() const override { return head_.BlockCompressionMethod(); }
    bool HasDecoders() const override { return !options_.decoders.empty(); }
    std::int64_t GetCycleTimeNs() const override { return head_.cycleTime; }
    std::int64_t GetCoveredStart() const override { return head_.ext.coveredStart; }
    std::int64_t GetCoveredStop() const override { return head_.ext.coveredStop; }
    std::int64_t GetFirstTimestamp() const override;
    std::int64_t GetLastTimestamp() const override;
    std::uint32_t GetSampleCount() const override { return head_.ext.sampleCount; }
    std::uint16_t GetBufferSequence() const override {
        return head_.VersionAtLeast(1, 2) ? head_.ext.bufferSequence : 0;
    }
    std::uint64_t GetOffsetCount() const override { return options_.Offsets.size(); }
    Result Attach(std::streambuf* stream, std::uint32_t start, const AlyStreamOptions* options) override;
    void Detach() override {
        stream_ = nullptr;
        headKept_ = false;
    }

    // The head read last (with what the check of its data found) serves
    // every attach until the next Detach instead of being read again: the
    // caller knows the bytes it attaches next are those the head was read
    // from.
    void KeepHead() noexcept { headKept_ = true; }

    // With `fit` set, every head read is checked against the data the
    // buffer holds, and a head that counts more samples than the data holds
    // whole is lowered to those (files a writer may have left incomplete).
    void SetFitToData(bool fit) noexcept { fitToData_ = fit; }
    // With `later` set, a fitting head read leaves the check of data that
    // must be walked entry by entry (codec batches, blocks, per-sample sizes,
    // delta-RLE) for a later head read: the head then is as stated and
    // MeasurePending() is true until a head read checks it. Records of one
    // size are checked at once (from the buffer's size).
    void SetMeasureLater(bool later) noexcept { measureLater_ = later; }
    bool MeasurePending() const noexcept { return measurePending_; }
    // The sample count as the head states it, and the end of the whole data
    // (0 when the head was not checked).
    std::uint32_t HeadSampleCount() const noexcept { return headSampleCount_; }
    std::uint64_t WholeDataEnd() const noexcept { return wholeDataEnd_; }

    bool AlyReaderIsAttached() const noexcept { return stream_ != nullptr; }
    std::streambuf* StreamBuffer() const noexcept { return stream_; }
    const AlyStreamOptions& Options() const noexcept { return options_; }
    std::uint32_t DataSize() const noexcept { return head_.header.dataSize; }
    std::uint8_t SampleBlockHeadSize() const noexcept { return head_.sampleBlockHeadSize; }
    bool HasHeadTimeStamp() const noexcept { return head_.HasFlag(AlyFlag::HeadTimeStamp); }
    bool HasSampleTimeStamp() const noexcept { return head_.HasFlag(AlyFlag::SampleTimeStamp); }
    std::uint64_t FirstSamplePosition() const noexcept { return start_ + head_.FirstSampleOffset(); }
    const AlyStreamHead& Head() const noexcept { return head_; }

  protected:
    Result ReadHead();

    std::uint32_t start_ = 0;
    AlyStreamHead head_;
    std::streambuf* stream_ = nullptr;
    bool attached_ = false;
    AlyStreamOptions options_;
    std::vector<BufferEntry> buffers_;
    bool fitToData_ = false;
    std::uint32_t headSampleCount_ = 0;
    std::uint64_t wholeDataEnd_ = 0;
    bool headKept_ = false;
    bool measureLater_ = false;
    bool measurePending_ = false;
    // The head's last time stamp was read from the last record it counts.
    bool lastStampRead_ = false;
    // Codec batches read straight from the stream: where the last whole
    // batch's entry starts and its samples, as the check of the data found
    // them (0: not known).
    std::uint64_t lastEntryAt_ = 0;
    std::uint32_t lastBatchSamples_ = 0;
};

class AlyStreamReader final : public AlyBaseReader {
  public:
    explicit AlyStreamReader(const AlyStreamOptions& options) : AlyBaseReader(options) {}

    std::uint32_t SourceCount() override { return 1; }
    ResultOr<std::int64_t> Timestamp() override;
    ResultOr<std::uint32_t> SampleSize(std::uint32_t bufferIndex) override;
    Result Reset() override;
    ResultOr<bool> Next() override;
    Result Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                std::uint32_t bufferIndex) override;
    Result ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                        std::uint32_t bufferIndex) override;

    Result Attach(std::streambuf* stream, std::uint32_t start, const AlyStreamOptions* options) override;
    // Attaches and, with `indexNow`, indexes every sample at once.
    Result Attach(std::streambuf* stream, std::uint32_t start, const AlyStreamOptions* options, bool indexNow);
    void Detach() override;
    Result ReadAt(std::int64_t timestamp, void* destination, std::uint32_t destinationSize,
                  std::uint32_t bufferIndex) override;
    ResultOr<bool> ForEachInRange(std::int64_t from, std::int64_t to, std::int32_t step, std::int32_t* phase,
                                  IDataSink& callback, bool widen) override;
    ResultOr<bool> ForEachFrom(std::int64_t from, std::uint32_t count, std::int32_t step, std::int32_t* phase,
                               IDataSink& callback, std::uint32_t* delivered) override;

    // The indexed samples of a delta-RLE stream (plain streams are not
    // indexed: empty).
    const std::vector<AlySample>& Samples() const noexcept { return samples_; }

  private:
    // Reads the head and, with readAll (or for a compressed version 1.0
    // stream), prepares the samples for reading: a plain stream is counted,
    // a delta-RLE stream indexed.
    Result Parse(bool readAll, const AlyStreamOptions* options);
    // Plain streams hold records of one size, so record i lies at a
    // position computed from i and nothing is indexed: its time stamp is in
    // its head (or follows from the cycle), the samples are read a block of
    // records at a time into one buffer, and a time is found by a binary
    // search over the records' stamps.
    Result CountPlain(std::int64_t t, std::uint64_t p);
    Result IndexDelta(std::int64_t t, std::uint64_t p);
    bool Prepared() const noexcept { return plain_ ? plainReady_ : !samples_.empty(); }
    std::uint64_t Count() const noexcept { return plain_ ? plainCount_ : samples_.size(); }
    bool HasCurrent() const noexcept { return current_ >= 0 && static_cast<std::uint64_t>(current_) < Count(); }
    // The record of plain sample `index`, loaded with the records that follow
    // it (or, reading backwards, precede it); null when the stream cannot
    // give it.
    const std::uint8_t* PlainRecord(std::uint64_t index, bool backward);
    ResultOr<std::int64_t> PlainTime(std::uint64_t index);
    std::int64_t PlainTimeOf(std::uint64_t index, const std::uint8_t* record) const noexcept;
    // The first sample whose time is at least `t` (upper: greater than `t`).
    ResultOr<std::uint64_t> FindTime(std::int64_t t, bool upper);
    std::int64_t SampleTime(std::uint64_t index);
    ResultOr<bool> Deliver(std::uint64_t index, bool backward, IDataSink& sink, BorrowedImageSample& sample);
    // Plain samples [first, end) in order, a block at a time as image runs;
    // `taken` counts those handed on.
    ResultOr<bool> DeliverRun(std::uint64_t first, std::uint64_t end, IDataSink& sink, std::uint64_t& taken);

    std::int64_t current_ = -1;
    std::vector<AlySample> samples_;
    bool headRead_ = false;
    bool plain_ = false;
    bool plainReady_ = false;
    std::uint64_t plainCount_ = 0;
    std::uint64_t plainFirst_ = 0;
    std::uint64_t plainRecord_ = 0;
    std::int64_t plainStart_ = 0;
    std::unique_ptr<std::uint8_t[]> block_;
    std::uint64_t blockCapacity_ = 0;
    std::uint64_t blockFirst_ = 0;
    std::uint64_t blockCount_ = 0;
    std::unique_ptr<std::int64_t[]> times_;
    std::uint64_t timesCapacity_ = 0;
};

}  // namespace QvMeasSrv
