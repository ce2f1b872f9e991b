// An image reader over another that delivers only the samples a query
// filter lets pass; every other request goes straight to the source, whose
// current sample is the one that passed.
#pragma once

#include "measlib/query/iterator_base.h"
#include "measlib/query/query_filter.h"

namespace QvMeasSrv {

class FilterIterator final : public IDataImageReader {
  public:
    FilterIterator(DataImageReaderPtr source, DatasetLayout layout, const Cfg::FilterConfig& config);

    const Result& Status() const noexcept { return status_; }

    std::uint32_t SourceCount() override { return source_ ? source_->SourceCount() : 0; }
    Result Reset() override;
    ResultOr<bool> Next() override;
    Result Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                std::uint32_t bufferIndex) override;
    Result ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                        std::uint32_t bufferIndex) override;
    std::int64_t CurrentTimestamp() override { return source_ ? source_->CurrentTimestamp() : 0; }
    std::uint32_t CurrentSize(std::uint32_t bufferIndex) override {
        return source_ ? source_->CurrentSize(bufferIndex) : 0;
    }
    const std::uint8_t* CurrentData(std::uint32_t bufferIndex) override {
        return source_ ? source_->CurrentData(bufferIndex) : nullptr;
    }

  private:
    DataImageReaderPtr source_;
    DatasetLayout layout_;
    QueryFilter filter_;
    Result status_;
};

}  // namespace QvMeasSrv
