// The dataset layer's reader, sample, sink and writer interfaces, through
// which every stream of samples of the library passes, and the two shared
// read algorithms of image samples.
//
// A sample is one time stamp (DC time inside the dataset layer; the minimum
// 64-bit value means none) and an ordered list of buffers, each an
// independent byte image addressed by its buffer index.
#pragma once

#include <cstdint>

#include "measlib/foundation/result.h"
#include "measlib/features/data_area.h"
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

// A consumer of samples: true = go on, false = stop.
class IDataSink {
  public:
    virtual ResultOr<bool> Write(const IDataSample& sample) = 0;
    virtual ResultOr<bool> Write(const IDataImageSample& sample) {
        return Write(static_cast<const IDataSample&>(sample));
    }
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
