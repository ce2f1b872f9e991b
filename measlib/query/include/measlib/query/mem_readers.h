// Readers over memory and the image reader that hands out file time.
//
// MemReader presents equal-sized samples lying in memory (one parallel array
// per buffer) as an image reader with equidistant time stamps. The memory is
// borrowed and must outlive the reader.
//
// DcDataImageReader wraps an image reader and hands out its time stamps as
// file time (100 ns since 1601) unless told to keep DC time; given a time
// field it takes each sample's time from buffer 0 of the image instead. The
// plain-reader form (DcDataReader) and PumpDcReader live beside the samples
// in measlib/stream, which the stores use.
#pragma once

#include <cstdint>
#include <vector>

#include "measlib/foundation/time_encoding.h"
#include "measlib/stream/dataset_samples.h"

namespace QvMeasSrv {

// One buffer's run of samples: sample k starts at data + k * sampleSize.
// totalSize is carried for the caller and not used for bounds.
struct MemBlock {
    std::uint32_t totalSize = 0;
    std::uint32_t sampleSize = 0;
    const std::uint8_t* data = nullptr;
};

class MemReader final : public IDataImageReader {
  public:
    MemReader() = default;
    MemReader(const void* data, std::uint32_t sampleSize, std::uint32_t count, std::int64_t step, std::int64_t start,
              std::uint32_t skip);
    MemReader(const MemBlock& block, std::uint32_t count, std::int64_t step, std::int64_t start, std::uint32_t skip);
    // Exactly one block is kept inline; an empty list gives no sources.
    MemReader(const std::vector<MemBlock>& blocks, std::uint32_t count, std::int64_t step, std::int64_t start,
              std::uint32_t skip);

    std::uint32_t Count() const noexcept { return count_; }
    std::int64_t StartTime() const noexcept { return start_; }
    Result SetCount(std::uint32_t count) noexcept {
        count_ = count;
        return Result();
    }

    std::uint32_t SourceCount() override;
    ResultOr<std::int64_t> Timestamp() override;
    ResultOr<std::uint32_t> SampleSize(std::uint32_t bufferIndex) override;
    Result Reset() override;
    ResultOr<bool> Next() override;
    Result Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                std::uint32_t bufferIndex) override;
    Result ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                        std::uint32_t bufferIndex) override;
    std::int64_t CurrentTimestamp() override;
    std::uint32_t CurrentSize(std::uint32_t bufferIndex) override;
    const std::uint8_t* CurrentData(std::uint32_t bufferIndex) override;

  private:
    bool HasCurrent() const noexcept;
    const MemBlock* BlockAt(std::uint32_t index) const noexcept;

    std::uint32_t count_ = 0;
    std::uint32_t skip_ = 0;
    std::int64_t index_ = -1;
    std::int64_t start_ = 0;
    std::int64_t step_ = 1;
    bool inlineForm_ = true;
    MemBlock inline_;
    std::vector<MemBlock> blocks_;
};

class DcDataImageReader final : public IDataImageReader {
  public:
    DcDataImageReader(IDataImageReader& reader, bool keepDcTime, const TimelineInfo& timeField = {})
        : reader_(reader), keepDcTime_(keepDcTime), timeField_(timeField) {}

    std::uint32_t SourceCount() override { return reader_.SourceCount(); }
    ResultOr<std::int64_t> Timestamp() override;
    ResultOr<std::uint32_t> SampleSize(std::uint32_t bufferIndex) override { return reader_.SampleSize(bufferIndex); }
    Result Reset() override { return reader_.Reset(); }
    ResultOr<bool> Next() override { return reader_.Next(); }
    Result Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                std::uint32_t bufferIndex) override;
    Result ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                        std::uint32_t bufferIndex) override;
    std::int64_t CurrentTimestamp() override;
    std::uint32_t CurrentSize(std::uint32_t bufferIndex) override { return reader_.CurrentSize(bufferIndex); }
    const std::uint8_t* CurrentData(std::uint32_t bufferIndex) override { return reader_.CurrentData(bufferIndex); }

    // The time stamp handed out for a wrapped time stamp t.
    std::int64_t ConvertTime(std::int64_t t);

  private:
    std::int64_t TimeFromImage();

    IDataImageReader& reader_;
    bool keepDcTime_;
    TimelineInfo timeField_;
};

// Drives an image reader (from where it stands) into a sink's image Write
// through a DcDataImageReader without time field; a sink answering false
// ends the pump with success.
Result PumpDcImageReader(IDataImageReader& reader, IDataSink& sink, bool keepDcTime);

}  // namespace QvMeasSrv
