// An image binding ties one data accessor to one sample image and copies the
// symbol's bytes between them: from the accessor's source into a destination
// image, or from a source image to the accessor's destination. Ordinary kinds
// copy through a memory mapping (byte and bit offsets); the Handle kind moves
// the bytes through the runtime's symbol handle, refreshing an outdated
// handle and falling back to the invalid value where the runtime refuses.
#pragma once

#include <cstdint>
#include <string>

#include "measlib/foundation/memory_mapping.h"
#include "measlib/query/data_accessor.h"

namespace QvMeasSrv {

class ImageBinding {
  public:
    ImageBinding() = default;
    ImageBinding(const ImageBinding&) = delete;
    ImageBinding& operator=(const ImageBinding&) = delete;

    // The image is read from (CopyToDestination).
    Result BindSourceBuffer(IQvMeasBuffer* buffer, MemorySize imageOffset);
    Result BindSourceMemory(std::uint8_t* data, std::uint32_t size, MemorySize imageOffset);
    // The image is written to (CopyFromSource).
    Result BindDestinationBuffer(IQvMeasBuffer* buffer, MemorySize imageOffset);
    Result BindDestinationMemory(std::uint8_t* data, std::uint32_t size, MemorySize imageOffset);

    // Accessor -> image, after an update of the accessor when asked.
    Result CopyFromSource(bool updateFirst);
    // Image -> accessor, then the accessor's bytes to its object.
    Result CopyToDestination();

    std::uint8_t* ImageData() const;
    std::uint32_t ImageSize() const;
    DataAccessor& Accessor() noexcept { return accessor_; }
    const DataAccessor& Accessor() const noexcept { return accessor_; }
    const MemoryMapping& Mapping() const noexcept { return mapping_; }
    MemorySize ImageOffset() const noexcept { return imageOffset_; }

  private:
    Result Bind(IQvMeasBuffer* buffer, std::uint8_t* data, std::uint32_t size, MemorySize imageOffset, bool source);
    Result CopyViaHandle(bool read);
    Result CopyFallback();
    std::uint32_t AccessorByteSize() const;

    bool memoryBlock_ = true;
    std::uint8_t* data_ = nullptr;
    std::uint32_t size_ = 0;
    QvComPtr<IQvMeasBuffer> buffer_;
    MemoryMapping mapping_;
    MemorySize imageOffset_;
    DataAccessor accessor_;
};

// "(Mapping,iGrp:<group>,iOffs:<pid>,Size:<bytes>+b<bits>)".
std::string ToString(const ImageBinding& binding);

}  // namespace QvMeasSrv
