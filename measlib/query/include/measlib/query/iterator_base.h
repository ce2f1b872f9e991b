// The common ground of iterators that serve their own output sample: the
// reads and the current-sample accessors answer from a BufSample the
// iterator replaces at every Next.
#pragma once

#include <cstdint>
#include <memory>

#include "measlib/stream/dataset_samples.h"

namespace QvMeasSrv {

using DataImageReaderPtr = std::unique_ptr<IDataImageReader>;

class OutputSampleReader : public IDataImageReader {
  public:
    Result Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                std::uint32_t bufferIndex) override {
        return current_->Read(destination, destinationSize, timestamp, bufferIndex);
    }
    Result ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                        std::uint32_t bufferIndex) override {
        return current_->ReadCopyInfo(areas, areaCount, timestamp, bufferIndex);
    }
    std::int64_t CurrentTimestamp() override { return current_->ImageTimestamp(); }
    std::uint32_t CurrentSize(std::uint32_t bufferIndex) override { return current_->ImageSize(bufferIndex); }
    const std::uint8_t* CurrentData(std::uint32_t bufferIndex) override { return current_->ImageData(bufferIndex); }

  protected:
    // A fresh output sample: time stamp 0 and one empty buffer.
    void ClearCurrent() { current_ = std::make_unique<BufSample>(); }
    BufSample& Current() { return *current_; }
    void SetCurrent(std::unique_ptr<BufSample> sample) { current_ = std::move(sample); }

  private:
    std::unique_ptr<BufSample> current_ = std::make_unique<BufSample>();
};

}  // namespace QvMeasSrv
