// The dataset layer's reader, sample, sink and writer interfaces, through
// which every stream of samples of the library passes, and the two shared
// read algorithms of image samples.
//
// A sample is one time stamp (DC time inside the dataset layer; the minimum
// 64-bit value means none) and an ordered list of buffers, each an
// independent byte image addressed by its buffer index.
#pragma once

#include <cstdint>
#include <cstring>

#include "measlib/foundation/result.h"
#include "measlib/features/data_area.h"
#include "measlib/stream/aly_stream_settings.h"
#include "measlib/stream/buffer_impl.h"

namespace QvMeasSrv {

inline constexpr std::int64_t kNoTimestamp = INT64_MIN;

// A cursor over a stream of samples.
class IDataReader {
  public:
    virtual std::uint32_t SourceCount() = 0;
    virtual ResultOr<std::int64_t> Timestamp() = 0;
    virtual ResultOr<std::uint32_t> SampleSize(std::uint32_t bufferIndex) = 0;
    virtual Result Reset() = 0;
    virtual ResultOr<bool> Next() = 0;
    virtual Result Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                        std::uint32_t bufferIndex) = 0;
    virtual Result ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                                std::uint32_t bufferIndex) = 0;
    virtual ~IDataReader() = default;
};

// A reader that holds the current sample image itself.
class IDataImageReader : public IDataReader {
  public:
    ResultOr<std::int64_t> Timestamp() override { return CurrentTimestamp(); }
    ResultOr<std::uint32_t> SampleSize(std::uint32_t bufferIndex) override { return CurrentSize(bufferIndex); }
    virtual std::int64_t CurrentTimestamp() = 0;
    virtual std::uint32_t CurrentSize(std::uint32_t bufferIndex) = 0;
    virtual const std::uint8_t* CurrentData(std::uint32_t bufferIndex) = 0;
};

class IDataSample {
  public:
    virtual std::uint32_t SourceCount() const = 0;
    virtual ResultOr<std::int64_t> Timestamp() const = 0;
    virtual ResultOr<std::uint32_t> Size(std::uint32_t bufferIndex) const = 0;
    virtual Result Read(void* destination, std::uint32_t destinationSize, std::uint32_t bufferIndex) const {
        std::int64_t ignored = kNoTimestamp;
        return Read(destination, destinationSize, &ignored, bufferIndex);
    }
    virtual Result Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                        std::uint32_t bufferIndex) const = 0;
    virtual Result ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::uint32_t bufferIndex) const {
        std::int64_t ignored = kNoTimestamp;
        return ReadCopyInfo(areas, areaCount, &ignored, bufferIndex);
    }
    virtual Result ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                                std::uint32_t bufferIndex) const = 0;
    virtual ~IDataSample() = default;
};

class IDataImageSample : public IDataSample {
  public:
    using IDataSample::Read;
    using IDataSample::ReadCopyInfo;
    virtual std::int64_t ImageTimestamp() const = 0;
    virtual std::uint32_t ImageSize(std::uint32_t bufferIndex) const = 0;
    virtual const std::uint8_t* ImageData(std::uint32_t bufferIndex) const = 0;
};

// Consecutive samples of one buffer that lie in memory a fixed distance
// apart: sample k's image at data + k * stride (size bytes), its time stamp
// (DC time) times[k]; for a run without `times`, the 8-byte stamp at
// stamps + k * stride (records that carry their stamps: file time when
// stampsInFileTime, DC time otherwise); for a run without either, samples
// one cycle apart: firstTime + k * cycle (DC time, no sum beyond the 64-bit
// range). Time(k) gives it in every form.
struct ImageRun {
    const std::uint8_t* data = nullptr;
    std::uint64_t stride = 0;
    std::uint32_t size = 0;
    const std::int64_t* times = nullptr;
    std::uint64_t count = 0;
    const std::uint8_t* stamps = nullptr;
    bool stampsInFileTime = false;
    std::int64_t firstTime = 0;
    std::int64_t cycle = 0;

    // The stamp of sample k as stored.
    std::int64_t Stamp(std::uint64_t k) const noexcept {
        std::int64_t stamp = 0;
        std::memcpy(&stamp, stamps + k * stride, sizeof stamp);
        return stamp;
    }
    std::int64_t Time(std::uint64_t k) const noexcept {
        if (times != nullptr)
            return times[k];
        if (stamps == nullptr)
            return static_cast<std::int64_t>(static_cast<std::uint64_t>(firstTime) +
                                             k * static_cast<std::uint64_t>(cycle));
        return stampsInFileTime ? AlyFileTimeToDcTime(Stamp(k)) : Stamp(k);
    }
};

// A consumer of samples: true = go on, false = stop.
class IDataSink {
  public:
    virtual ResultOr<bool> Write(const IDataSample& sample) = 0;
    virtual ResultOr<bool> Write(const IDataImageSample& sample) {
        return Write(static_cast<const IDataSample&>(sample));
    }
    // The run's samples in order, by default each through Write as an image
    // sample; `taken` counts the samples handed on (one that stopped the sink
    // or failed included).
    virtual ResultOr<bool> WriteRun(const ImageRun& run, std::uint64_t& taken);
    virtual ~IDataSink() = default;
};

// A sink that writes into an attached buffer.
class IDataWriter : public IDataSink {
  public:
    virtual std::int32_t FormatCode() const = 0;
    virtual std::int32_t FormatFlag() const = 0;
    virtual Result Reset(bool restart) = 0;
    virtual Result Restart(std::uint32_t position) = 0;
    virtual std::uint32_t SampleCount() const = 0;
    virtual std::int64_t FirstTimestamp() const = 0;
    virtual std::int64_t LastTimestamp() const = 0;
    virtual bool IsFull() const = 0;
    virtual std::uint32_t DataSize() const = 0;
    virtual Result Attach(void* buffer, std::uint32_t size, bool restart) = 0;
};

class IDataImageWriter : public IDataWriter {};

// The shared Read of image samples: one buffer to the destination and the
// time stamp (stored only on success).
Result SampleRead(const IDataImageSample& sample, void* destination, std::uint32_t destinationSize,
                  std::int64_t* timestamp, std::uint32_t bufferIndex);
// The shared ReadCopyInfo of image samples: the pieces the areas describe.
Result SampleReadCopyInfo(const IDataImageSample& sample, DataArea* areas, std::uint32_t areaCount,
                          std::int64_t* timestamp, std::uint32_t bufferIndex);

// An image sample over one borrowed image, set afresh for each sample.
class BorrowedImageSample final : public IDataImageSample {
  public:
    BorrowedImageSample() = default;
    BorrowedImageSample(const std::uint8_t* data, std::uint32_t size, std::int64_t timestamp) noexcept
        : data_(data), size_(size), timestamp_(timestamp) {}
    void Set(const std::uint8_t* data, std::uint32_t size, std::int64_t timestamp) noexcept {
        data_ = data;
        size_ = size;
        timestamp_ = timestamp;
    }

    std::uint32_t SourceCount() const override { return 1; }
    ResultOr<std::int64_t> Timestamp() const override { return timestamp_; }
    ResultOr<std::uint32_t> Size(std::uint32_t) const override { return size_; }
    using IDataImageSample::Read;
    using IDataImageSample::ReadCopyInfo;
    // An image of 0 bytes reads as nothing, successfully.
    Result Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                std::uint32_t bufferIndex) const override;
    Result ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                        std::uint32_t bufferIndex) const override {
        return SampleReadCopyInfo(*this, areas, areaCount, timestamp, bufferIndex);
    }
    std::int64_t ImageTimestamp() const override { return timestamp_; }
    std::uint32_t ImageSize(std::uint32_t bufferIndex) const override { return bufferIndex == 0 ? size_ : 0; }
    const std::uint8_t* ImageData(std::uint32_t bufferIndex) const override {
        return bufferIndex == 0 ? data_ : nullptr;
    }

  private:
    const std::uint8_t* data_ = nullptr;
    std::uint32_t size_ = 0;
    std::int64_t timestamp_ = 0;
};

// An image-sample view of an image reader's current sample.
class DataImageReaderSample final : public IDataImageSample {
  public:
    explicit DataImageReaderSample(IDataImageReader& reader) : reader_(reader) {}

    std::uint32_t SourceCount() const override { return reader_.SourceCount(); }
    ResultOr<std::int64_t> Timestamp() const override { return reader_.Timestamp(); }
    ResultOr<std::uint32_t> Size(std::uint32_t bufferIndex) const override { return reader_.SampleSize(bufferIndex); }
    using IDataImageSample::Read;
    using IDataImageSample::ReadCopyInfo;
    Result Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                std::uint32_t bufferIndex) const override {
        return reader_.Read(destination, destinationSize, timestamp, bufferIndex);
    }
    Result ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                        std::uint32_t bufferIndex) const override {
        return reader_.ReadCopyInfo(areas, areaCount, timestamp, bufferIndex);
    }
    std::int64_t ImageTimestamp() const override { return reader_.CurrentTimestamp(); }
    std::uint32_t ImageSize(std::uint32_t bufferIndex) const override { return reader_.CurrentSize(bufferIndex); }
    const std::uint8_t* ImageData(std::uint32_t bufferIndex) const override { return reader_.CurrentData(bufferIndex); }

  private:
    IDataImageReader& reader_;
};

}  // namespace QvMeasSrv
