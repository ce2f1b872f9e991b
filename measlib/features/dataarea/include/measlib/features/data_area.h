// Data areas: the pieces of a copy into or out of a sample image. Each area
// names where the bytes of one side are (fixed data and size, or a buffer
// object that supplies both), which source buffer of a sample it draws from,
// and a MemoryMapping that says how many bits move from which source offset
// to which destination offset.
#pragma once

#include <cstdint>
#include <vector>

#include "measlib/foundation/com.h"
#include "measlib/foundation/memory_mapping.h"
#include "measlib/foundation/memory_size.h"
#include "measlib/query/meas_buffer.h"

namespace QvMeasSrv {

class DataArea {
  public:
    DataArea() = default;
    // Takes a reference to the buffer when it is not null.
    DataArea(IQvMeasBuffer* buffer, const MemoryMapping& copyInfo, int32_t sourceIndex);
    DataArea(uint8_t* data, uint32_t size, const MemoryMapping& copyInfo, int32_t sourceIndex);

    // The attached buffer's bytes and size, else the fixed ones.
    uint8_t* Data() const;
    uint64_t Size() const;
    MemoryMapping& CopyInfo() { return copyInfo_; }
    const MemoryMapping& CopyInfo() const { return copyInfo_; }
    // The source index, or the default when it is -1.
    int32_t SourceIndex(int32_t defaultIndex) const { return sourceIndex_ == -1 ? defaultIndex : sourceIndex_; }
    QvComPtr<IQvMeasBuffer>& Buffer() { return buffer_; }
    const QvComPtr<IQvMeasBuffer>& Buffer() const { return buffer_; }

    void SetCopyInfo(const MemoryMapping& copyInfo) { copyInfo_ = copyInfo; }
    // Clears the fixed data and holds the buffer (a reference is taken only
    // when it is another buffer).
    void SetBuffer(IQvMeasBuffer* buffer);
    // Fixed data; an attached buffer is released.
    void SetData(uint8_t* data, uint32_t size);
    void SetSourceIndex(int32_t index) { sourceIndex_ = index; }

  private:
    uint8_t* data_ = nullptr;
    uint32_t size_ = 0;
    int32_t sourceIndex_ = -1;
    MemoryMapping copyInfo_;
    QvComPtr<IQvMeasBuffer> buffer_;
};

// An occupied stretch of an image; linked into an ordered list while a builder
// runs (the links are null before and after).
struct OccupiedRange {
    uint32_t tag = 0;
    MemorySize offset;
    MemorySize size;
    OccupiedRange* next = nullptr;
    OccupiedRange* previous = nullptr;
};

// The areas that move the stretches of a totalBytes image the ranges leave
// free: from the packed form into the image (unpack) or back.
std::vector<DataArea> BuildGapDataAreas(std::vector<OccupiedRange>& ranges, uint8_t* data, uint32_t totalBytes,
                                        bool unpack);
// The areas ordered by destination, pieces that continue each other joined.
std::vector<DataArea> CoalesceDataAreas(const std::vector<DataArea>& areas);

}  // namespace QvMeasSrv
