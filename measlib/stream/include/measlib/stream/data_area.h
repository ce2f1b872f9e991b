// A data area: one piece of a copy out of a sample image. It names the
// destination bytes (fixed memory, or a measurement buffer that supplies
// them), the sample buffer to copy from, and a MemoryMapping with the piece's
// size and its destination and source offsets.
#pragma once

#include <cstdint>
#include <vector>

#include "measlib/foundation/memory_mapping.h"
#include "measlib/stream/meas_buffer.h"

namespace QvMeasSrv {

class DataArea {
  public:
    DataArea() = default;
    DataArea(IQvMeasBuffer* buffer, const MemoryMapping& copyInfo, std::int32_t sourceIndex)
        : sourceIndex_(sourceIndex), copyInfo_(copyInfo), buffer_(buffer) {}
    DataArea(void* data, std::uint32_t size, const MemoryMapping& copyInfo, std::int32_t sourceIndex)
        : data_(static_cast<std::uint8_t*>(data)), size_(size), sourceIndex_(sourceIndex), copyInfo_(copyInfo) {}

    // The buffer's bytes when a buffer is attached, else the fixed data.
    std::uint8_t* Data() const { return buffer_ ? buffer_->Data() : data_; }
    std::uint64_t Size() const { return buffer_ ? buffer_->Size() : size_; }
    const MemoryMapping& CopyInfo() const noexcept { return copyInfo_; }
    std::int32_t SourceIndex(std::int32_t defaultIndex) const noexcept {
        return sourceIndex_ == -1 ? defaultIndex : sourceIndex_;
    }
    const MeasBufferRef& Buffer() const noexcept { return buffer_; }

    void SetCopyInfo(const MemoryMapping& copyInfo) noexcept { copyInfo_ = copyInfo; }
    void SetBuffer(IQvMeasBuffer* buffer) noexcept {
        data_ = nullptr;
        size_ = 0;
        if (buffer != buffer_.Get())
            buffer_ = MeasBufferRef(buffer);
    }
    void SetData(void* data, std::uint32_t size) noexcept {
        data_ = static_cast<std::uint8_t*>(data);
        size_ = size;
        buffer_.Reset();
    }
    void SetSourceIndex(std::int32_t index) noexcept { sourceIndex_ = index; }

  private:
    std::uint8_t* data_ = nullptr;
    std::uint32_t size_ = 0;
    std::int32_t sourceIndex_ = -1;
    MemoryMapping copyInfo_;
    MeasBufferRef buffer_;
};

// An occupied stretch of an image (input of BuildGapDataAreas).
struct OccupiedRange {
    std::uint32_t tag = 0;
    MemorySize offset;
    MemorySize size;
};

// Areas that move every free stretch of a `totalBytes` image (the parts no
// range covers): with `unpack` from the packed form (the image without the
// occupied stretches) into the image, else the other way. Never empty: an
// image covered completely gives one area with an empty copy info.
std::vector<DataArea> BuildGapDataAreas(const std::vector<OccupiedRange>& ranges, void* data,
                                        std::uint32_t totalBytes, bool unpack);
// The areas ordered by destination offset, with pieces that continue each
// other (same destination-minus-source difference, touching or overlapping)
// joined.
std::vector<DataArea> CoalesceDataAreas(const std::vector<DataArea>& areas);

}  // namespace QvMeasSrv
