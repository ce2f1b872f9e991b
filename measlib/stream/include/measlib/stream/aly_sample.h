// One sample of an analytics stream as the stream reader indexes it: a time
// stamp and an image whose bytes stay in the stream buffer, as one run at a
// position or as a list of runs (delta-RLE samples share runs of earlier
// samples). Reads seek the shared stream buffer and copy straight into caller
// memory. A sample without a stream serves as a time key for searches.
#pragma once

#include <cstdint>
#include <streambuf>
#include <vector>

#include "measlib/stream/dataset.h"

namespace QvMeasSrv {

struct SampleEntry {
    std::uint64_t position = 0;  // absolute stream position of the run
    std::uint32_t offset = 0;    // offset of the run in the image
    std::uint32_t size = 0;      // run length

    SampleEntry() = default;
    SampleEntry(std::uint64_t position_, std::uint32_t offset_, std::uint32_t size_)
        : position(position_), offset(offset_), size(size_) {}
    friend bool operator<(const SampleEntry& a, const SampleEntry& b) noexcept { return a.offset < b.offset; }
};

class AlySample final : public IDataSample {
  public:
    AlySample(std::streambuf* stream, std::int64_t timestamp, std::uint32_t size, std::uint64_t position)
        : position_(position), size_(size), timestamp_(timestamp), stream_(stream) {}
    AlySample(std::streambuf* stream, std::int64_t timestamp, std::uint32_t size, std::vector<SampleEntry> entries)
        : size_(size), timestamp_(timestamp), stream_(stream), entries_(std::move(entries)) {}
    AlySample(AlySample&&) noexcept = default;
    AlySample& operator=(AlySample&&) noexcept = default;
    AlySample(const AlySample&) = default;
    AlySample& operator=(const AlySample&) = default;
    ~AlySample() override = default;

    std::int64_t GetTimestamp() const noexcept { return timestamp_; }
    std::uint32_t GetSize() const noexcept { return size_; }
    bool HasEntries() const noexcept { return !entries_.empty(); }
    const std::vector<SampleEntry>& GetEntries() const noexcept { return entries_; }
    std::uint64_t GetPosition() const noexcept { return entries_.empty() ? position_ : 0; }
    bool IsValid() const noexcept;

    std::uint32_t SourceCount() const override { return 1; }
    ResultOr<std::int64_t> Timestamp() const override { return timestamp_; }
    ResultOr<std::uint32_t> Size(std::uint32_t) const override { return size_; }
    using IDataSample::Read;
    using IDataSample::ReadCopyInfo;
    Result Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                std::uint32_t bufferIndex) const override;
    Result ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                        std::uint32_t bufferIndex) const override;

  private:
    std::uint64_t position_ = 0;
    std::uint32_t size_ = 0;
    std::int64_t timestamp_ = 0;
    std::streambuf* stream_ = nullptr;
    std::vector<SampleEntry> entries_;
};

}  // namespace QvMeasSrv
